// The text of the place field on the video tab: the place with the light frequency the camera
// uses indoors, e.g. "indoor(60 Hz)" or "indoor(50 Hz) + sunlight".
#pragma once

#include <QString>

#include "settings/core/value_tables.h"

namespace ostrel::settings {

// P is the chosen place text (a row of the place list), F the chosen frequency text. "indoor"
// gives "P(F)"; "indoor + sunlight" gives "A(F) + B" from its two halves around " + ", or "P(F)"
// when `language` is Japanese or the text has no two halves; any other place (outdoor) shows P.
QString placeText(const QString &P, const QString &F, const QString &language,
                  const Lookup &lookup = defaultLookup());

}  // namespace ostrel::settings
