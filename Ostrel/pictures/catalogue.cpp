/*
 * Holds the picture catalogue as one constant array built at compile time and answers lookups by
 * name. Three constexpr helpers fill a Picture with the defaults of its look. The SET and ART
 * macros join a bare symbol name into a resource path, and std::to_array deduces the table's
 * length from its rows. catalogue() hands out the whole table read-only, and findPicture searches
 * it; naturalSize and image in pictures.cpp resolve names through it. Nothing changes after start,
 * so lookups need no order of calls.
 */
#include "pictures/catalogue.h"

#include <algorithm>
#include <array>
#include <string>

namespace ostrel::pictures {

namespace {

// A symbol of the icon set, and one of the viewer's own drawings.
#define SET(name) ":/pictures/set/" name "-symbolic.svg"
// Both macros rely on adjacent string-literal concatenation, so their argument must be a literal:
// ART("logo") becomes ":/pictures/art/logo.svg", and SET("folder") becomes
// ":/pictures/set/folder-symbolic.svg".
#define ART(name) ":/pictures/art/" name ".svg"

// Art rows always carry Normal, Light and 100, but render's Art branch reads none of the stored
// form, tint or percent. Only a runtime disabled request changes the result, by fading it.
constexpr Picture art(std::string_view name, std::string_view drawing, int w, int h) {
  return {name, drawing, w, h, Look::Art, Form::Normal, Tint::Light, 100};
}
// A plate's symbol defaults to half the shorter side: a 40 x 40 plate gets a 20-pixel symbol at
// offset 10. The list rows' 25 x 25 plates at 64 get 25 * 64 / 100 = 16, at offset 4. An empty
// drawing gives the plate alone.
constexpr Picture plate(std::string_view name, std::string_view drawing, int w, int h, Form form = Form::Normal,
                        Tint tint = Tint::Light, int percent = 50) {
  // image passes this stored form to render unless the caller asks for disabled. That is how the
  // "_down" and "_selected" rows get their blue plates from the same drawing as the normal row.
  return {name, drawing, w, h, Look::Plate, form, tint, percent};
}
// Glyphs default to 72 percent with no plate: 28 x 28 gives 28 * 72 / 100 = 20 pixels, centred at
// 4. The pan arrows pass 50 against their shorter side, so the 66 x 36 up arrow gets an 18-pixel
// symbol at (24, 9).
constexpr Picture glyph(std::string_view name, std::string_view drawing, int w, int h, Form form = Form::Normal,
                        Tint tint = Tint::Light, int percent = 72) {
  // Tint colours only the Normal form: coloursOf replaces the symbol colour for Down, Selected and
  // Disabled, and render forces one colour for a pressed glyph. So connectOn_down.png differs from
  // connectOff_down.png only by its drawing.
  return {name, drawing, w, h, Look::Glyph, form, tint, percent};
}

// One-letter aliases keep each table row on one line; the rows pass them as the form argument of
// plate and glyph.
constexpr Form N = Form::Normal, D = Form::Down, S = Form::Selected, X = Form::Disabled;

// Sizes are those the windows draw the pictures at, so a picture drawn at its own size is never
// scaled. The top bar's buttons are 40 x 40, the tile's 28 x 28, the list rows' 25 x 25.
constexpr auto kPictures = std::to_array<Picture>({
    // Top bar: mode, playback, layout, full-screen, all-function and sound buttons.
    plate("ostrel_playback.png", SET("video-x-generic"), 40, 40),
    plate("ostrel_playback_down.png", SET("video-x-generic"), 40, 40, D),
    plate("ostrel_cameraList.png", SET("view-list-bullet"), 40, 40),
    plate("ostrel_cameraList_down.png", SET("view-list-bullet"), 40, 40, D),
    plate("ostrel_localSearchList.png", SET("system-search"), 40, 40),
    plate("ostrel_localSearchList_down.png", SET("system-search"), 40, 40, D),
    plate("ostrel_stopButton.png", SET("media-playback-stop"), 40, 40),
    plate("ostrel_stopButton_down.png", SET("media-playback-stop"), 40, 40, D),
    plate("ostrel_pauseButton.png", SET("media-playback-pause"), 40, 40),
    plate("ostrel_pauseButton_down.png", SET("media-playback-pause"), 40, 40, D),
    plate("ostrel_playButton.png", SET("media-playback-start"), 40, 40),
    plate("ostrel_playButton_down.png", SET("media-playback-start"), 40, 40, D),
    plate("ostrel_layout1.png", ART("layout-1"), 40, 40),
    plate("ostrel_layout1_down.png", ART("layout-1"), 40, 40, D),
    plate("ostrel_layout1_selected.png", ART("layout-1"), 40, 40, S),
    plate("ostrel_layout4.png", ART("layout-4"), 40, 40),
    plate("ostrel_layout4_down.png", ART("layout-4"), 40, 40, D),
    plate("ostrel_layout4_selected.png", ART("layout-4"), 40, 40, S),
    plate("ostrel_layout6.png", ART("layout-6"), 40, 40),
    plate("ostrel_layout6_down.png", ART("layout-6"), 40, 40, D),
    plate("ostrel_layout6_selected.png", ART("layout-6"), 40, 40, S),
    plate("ostrel_fullScreen.png", SET("view-fullscreen"), 40, 40),
    plate("ostrel_fullScreen_down.png", SET("view-fullscreen"), 40, 40, D),
    plate("ostrel_showAllFunction.png", SET("open-menu"), 40, 40),
    plate("ostrel_showAllFunction_down.png", SET("open-menu"), 40, 40, D),
    plate("ostrel_muteButton.png", SET("audio-volume-muted"), 40, 40),
    plate("ostrel_muteButton_down.png", SET("audio-volume-muted"), 40, 40, D),
    plate("ostrel_unmuteButton.png", SET("audio-volume-high"), 40, 40),
    plate("ostrel_unmuteButton_down.png", SET("audio-volume-high"), 40, 40, D),
    art("upView_background.png", ART("top-bar"), 16, 52),
    art("pelma_logo.png", ART("logo"), 96, 40),
    art("pelma_splashImage.jpg", ART("splash"), 480, 300),

    // A tile's name bar and its two backgrounds.
    glyph("connectOff.png", SET("media-playback-start"), 28, 28),
    glyph("connectOff_down.png", SET("media-playback-start"), 28, 28, D),
    glyph("connectOn.png", SET("media-playback-stop"), 28, 28, N, Tint::Live),
    glyph("connectOn_down.png", SET("media-playback-stop"), 28, 28, D, Tint::Live),
    glyph("recordingOff.png", SET("media-record"), 28, 28),
    glyph("recordingOff_down.png", SET("media-record"), 28, 28, D),
    glyph("recordingOn.png", SET("media-record"), 28, 28, N, Tint::Record),
    glyph("snapshot.png", SET("camera-photo"), 28, 28),
    glyph("snapshot_down.png", SET("camera-photo"), 28, 28, D),
    glyph("folder.png", SET("folder"), 28, 28),
    glyph("folder_down.png", SET("folder"), 28, 28, D),
    glyph("microphoneOff.png", SET("audio-input-microphone"), 28, 28),
    glyph("microphoneOff_down.png", SET("audio-input-microphone"), 28, 28, D),
    glyph("microphoneOn.png", SET("audio-input-microphone"), 28, 28, N, Tint::Live),
    glyph("microphoneOn_down.png", SET("audio-input-microphone"), 28, 28, D, Tint::Live),
    art("Tamber_background.png", ART("tile"), 160, 120),
    art("Tamber_background_selected.png", ART("tile-selected"), 160, 120),

    // The lists: background, row buttons, placeholders and the camera models of LAN results.
    art("myOutlineView_background.png", ART("list"), 226, 300),
    plate("ostrel_arrow.png", SET("pan-end"), 25, 25, N, Tint::Light, 64),
    plate("ostrel_arrow_down.png", SET("pan-end"), 25, 25, D, Tint::Light, 64),
    plate("ostrel_arrow_delete.png", SET("user-trash"), 25, 25, N, Tint::Danger, 64),
    plate("ostrel_addButton.png", SET("list-add"), 25, 25, N, Tint::Light, 64),
    plate("ostrel_addButton_down.png", SET("list-add"), 25, 25, D, Tint::Light, 64),
    plate("ostrel_deleteButton.png", SET("list-remove"), 25, 25, N, Tint::Light, 64),
    plate("ostrel_deleteButton_down.png", SET("list-remove"), 25, 25, D, Tint::Light, 64),
    plate("ostrel_backButton.png", SET("go-previous"), 23, 23, N, Tint::Light, 70),
    plate("dropbox_logout.png", SET("system-log-out"), 25, 25, N, Tint::Light, 64),
    art("unknown_VideoImage.jpg", ART("no-thumbnail"), 60, 45),
    art("camera_on_zq1.png", ART("model-box"), 23, 23),
    art("camera_on_zq2.png", ART("model-dome"), 23, 23),
    art("camera_on_zq3.png", ART("model-bullet"), 23, 23),
    art("camera_on_zq4.png", ART("model-pantilt"), 23, 23),
    art("camera_on_zq5.png", ART("model-cube"), 23, 23),
    art("camera_on_zq6.png", ART("model-fisheye"), 23, 23),
    art("camera_on_zq7.png", ART("model-outdoor-ptz"), 23, 23),
    art("camera_on_zq8.png", ART("model-doorbell"), 23, 23),
    art("ZQ9w.png", ART("model-wireless"), 23, 23),
    art("unknown_Image.png", ART("model-unknown"), 23, 23),

    // The pan/tilt panel and the patrol window. The arrows are bare symbols around the centre
    // button's plate: their frames overlap it.
    art("pan_tile_control_view_background.png", ART("pan-tilt-panel"), 226, 140),
    plate("control_center_btn.png", SET("find-location"), 40, 40),
    plate("control_center_down_btn.png", SET("find-location"), 40, 40, D),
    plate("control_center_disable_btn.png", SET("find-location"), 40, 40, X),
    glyph("control_up_btn.png", SET("pan-up"), 66, 36, N, Tint::Light, 50),
    glyph("control_up_down_btn.png", SET("pan-up"), 66, 36, D, Tint::Light, 50),
    glyph("control_up_disable_btn.png", SET("pan-up"), 66, 36, X, Tint::Light, 50),
    glyph("control_down_btn.png", SET("pan-down"), 66, 37, N, Tint::Light, 50),
    glyph("control_down_down_btn.png", SET("pan-down"), 66, 37, D, Tint::Light, 50),
    glyph("control_down_disable_btn.png", SET("pan-down"), 66, 37, X, Tint::Light, 50),
    glyph("control_left_btn.png", SET("pan-start"), 38, 72, N, Tint::Light, 50),
    glyph("control_left_down_btn.png", SET("pan-start"), 38, 72, D, Tint::Light, 50),
    glyph("control_left_disable_btn.png", SET("pan-start"), 38, 72, X, Tint::Light, 50),
    glyph("control_right_btn.png", SET("pan-end"), 39, 72, N, Tint::Light, 50),
    glyph("control_right_down_btn.png", SET("pan-end"), 39, 72, D, Tint::Light, 50),
    glyph("control_right_disable_btn.png", SET("pan-end"), 39, 72, X, Tint::Light, 50),
    plate("pan_button.png", {}, 55, 25),
    plate("tilt_button.png", {}, 55, 25),
    plate("patrol_button.png", {}, 55, 25),
    plate("running_button.png", SET("media-playlist-repeat"), 25, 25, N, Tint::Light, 64),
    plate("stop_button.png", SET("media-playback-stop"), 25, 25, N, Tint::Light, 64),
    plate("hide_patrol_view_button.png", SET("pan-down"), 226, 10, N, Tint::Light, 100),
    plate("show_patrol_view_button.png", SET("pan-up"), 226, 10, N, Tint::Light, 100),
    plate("setting_page_center_btn.png", SET("find-location"), 40, 40),
    plate("setting_page_center_down_btn.png", SET("find-location"), 40, 40, D),
    glyph("setting_page_up_btn.png", SET("pan-up"), 40, 36, N, Tint::Light, 50),
    glyph("setting_page_up_down_btn.png", SET("pan-up"), 40, 36, D, Tint::Light, 50),
    glyph("setting_page_down_btn.png", SET("pan-down"), 40, 36, N, Tint::Light, 50),
    glyph("setting_page_down_down_btn.png", SET("pan-down"), 40, 36, D, Tint::Light, 50),
    glyph("setting_page_left_btn.png", SET("pan-start"), 36, 40, N, Tint::Light, 50),
    glyph("setting_page_left_down_btn.png", SET("pan-start"), 36, 40, D, Tint::Light, 50),
    glyph("setting_page_right_btn.png", SET("pan-end"), 36, 40, N, Tint::Light, 50),
    glyph("setting_page_right_down_btn.png", SET("pan-end"), 36, 40, D, Tint::Light, 50),

    // Wi-Fi rows: the lock of a protected network and five signal levels (bars: the set's
    // wireless arcs have only four distinct levels), 16 x 16 each.
    glyph("wifi_lock.png", SET("changes-prevent"), 16, 16, N, Tint::Light, 100),
    glyph("wifi-1.png", SET("network-cellular-signal-none"), 16, 16, N, Tint::Light, 100),
    glyph("wifi-2.png", SET("network-cellular-signal-weak"), 16, 16, N, Tint::Light, 100),
    glyph("wifi-3.png", SET("network-cellular-signal-ok"), 16, 16, N, Tint::Light, 100),
    glyph("wifi-4.png", SET("network-cellular-signal-good"), 16, 16, N, Tint::Light, 100),
    glyph("wifi-5.png", SET("network-cellular-signal-excellent"), 16, 16, N, Tint::Light, 100),

    // The settings panel: its three backgrounds and the tab (with its title over it).
    art("settingView_background.png", ART("setting-panel-1"), 145, 133),
    art("settingView_background2.png", ART("setting-panel-2"), 145, 133),
    art("settingView_background3.png", ART("setting-panel-3"), 145, 133),
    plate("ostrel_functionTab.png", {}, 89, 34),
    plate("ostrel_functionTab_selected.png", {}, 89, 34, S),
});

#undef SET
#undef ART

}  // namespace

// A span over the static array: it stays valid for the whole program and lists the entries in
// table order.
std::span<const Picture> catalogue() { return kPictures; }

// Two passes at most: the name as given, then, for a name with no dot, the same name with ".png"
// added. A missing name gives null, which image reports once and naturalSize turns into an invalid
// size.
const Picture *findPicture(std::string_view name) {
  auto exact = [](std::string_view wanted) -> const Picture * {
    // A linear, case-sensitive comparison of whole names; if a name were listed twice, the earlier
    // row would win.
    const auto it = std::find_if(kPictures.begin(), kPictures.end(), [wanted](const Picture &p) { return p.name == wanted; });
    // The pointer points into kPictures, so it stays valid for the program's life.
    return it == kPictures.end() ? nullptr : &*it;
  };
  // An exact hit returns at once, so a name that already has its extension never tries the
  // fallback.
  if (const Picture *p = exact(name)) return p;
  // A name given without its extension ("hide_patrol_view_button").
  if (name.empty() || name.find('.') != std::string_view::npos) return nullptr;
  // Only ".png" is tried: "pelma_splashImage" becomes "pelma_splashImage.png", which no row holds,
  // so it gives null even though "pelma_splashImage.jpg" is listed. The temporary string lives
  // until exact returns, which is as long as the comparison needs it.
  return exact(std::string(name) + ".png");
}

}  // namespace ostrel::pictures
