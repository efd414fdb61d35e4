// The two firmware-version catalogues, parsed from bytes that came off the network.
//
//   pelmafw.info    UTF-8 text; lines end at any run of CR and LF; a line of two characters or
//                   fewer, or one starting with "#", is a comment; other lines are "|"-separated
//                   fields, the first the key, the rest (empty ones included) the entry.
//                   A later line with the same key replaces the earlier one.
//   versions.json   {"products": [{"model": "...", ...}, ...]}: each product object under its
//                   "model" text; a later product with the same model replaces the earlier one.
//
// Both parsers take any bytes and run in time linear in their length. They build a new
// dictionary; the caller swaps it in with one assignment, so readers never see half of one.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace ostrel::app {

// Larger bodies are not read at all.
inline constexpr qsizetype kCatalogueMaxBytes = 1 << 20;

// key -> QStringList of the fields after the key. Nothing (and *why set) when the bytes are not
// UTF-8 text: the fetch then counts as failed and the old content stays.
std::optional<QVariantMap> ParseTextCatalogue(QByteArrayView body, QString *why = nullptr);

struct JsonCatalogue {
  QVariantMap products;  // model -> the whole product object (a QVariantMap)
  bool valid = false;    // false: not UTF-8, not JSON, or no "products" array
  QString why;           // why not valid; or how many products were skipped
  int skipped = 0;       // products that were no object or had no "model" text
};

// An invalid catalogue gives an empty dictionary: an answer that is there but unusable offers
// no upgrade until the next fetch.
JsonCatalogue ParseJsonCatalogue(QByteArrayView body);

// True when `body` is well-formed UTF-8 (overlong forms and surrogates refused).
bool IsUtf8Text(QByteArrayView body);

}  // namespace ostrel::app
