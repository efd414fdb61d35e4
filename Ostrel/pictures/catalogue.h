// The viewer's one picture catalogue: every picture name that a window, tile, list, panel or
// settings window asks for, and how its picture is made from a drawing in the resources. The
// common symbols are drawings of the icon set the build copies in (":/pictures/set/"); the
// viewer's own drawings (":/pictures/art/") are the camera models, the layouts, the logo, the
// splash and the backgrounds. A button's "_down", "_selected" and "_disable" pictures are the
// same drawing in another form, so every state of a button stays one family.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::pictures {

// How a picture is made from its drawing.
enum class Look : uint8_t {
  Art,    // the drawing as it is, stretched to the size asked for
  Glyph,  // the drawing's shape in one colour, centred, without a plate
  Plate,  // the drawing's shape in one colour on a rounded button plate (no drawing: the plate alone)
};

// The state of a button a picture shows.
enum class Form : uint8_t { Normal, Down, Selected, Disabled };

// The colour of a symbol in its normal form.
enum class Tint : uint8_t { Light, Live, Record, Danger };

struct Picture {
  std::string_view name;
  std::string_view drawing;  // resource path; empty for a plate without a symbol
  int width;                 // natural size, in device-independent pixels
  int height;
  Look look;
  Form form;
  Tint tint;
  int symbolPercent;  // Glyph and Plate: the symbol's side as a share of the shorter side
};

std::span<const Picture> catalogue();

// The entry of `name`; a name without an extension also finds "<name>.png". Null when none.
const Picture *findPicture(std::string_view name);

}  // namespace ostrel::pictures
