// The paper path: input tray, front slot, the path with its sensor and two
// image sensors, and the exit. Positions run along the feed direction in
// 1/300 inch with the path sensor at 0; a sheet's position is that of its
// leading-most point.
#pragma once
#include <simulator/sheet.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace simulator {

namespace path {
constexpr double kTrayLead = -300;  // top tray sheet at rest, before the pick roller
constexpr double kUpCis = 366;      // back-side image sensor
constexpr double kDownCis = 516;    // front-side image sensor
constexpr double kTrailRef = 160;   // where the trailing edge ends the page
// Past this the sheet lies in the output tray. The exit rollers sit close
// behind the front image sensor: an ADF eject ends as soon as it has taken
// the next tray sheet to the path sensor, and the sheet it ejects (trailing
// edge at the image sensor it was last read by) must be out by then.
constexpr double kExit = kDownCis + 100;
static_assert(kUpCis - kTrayLead >= kExit, "a pick's travel carries a scanned sheet out");
constexpr double kStepsPerUnit = 4; // motor steps of 1/1200 inch
// The front slot's own path. The motor runs backwards and takes the sheet
// from the slot (face up, its top first) past the two image sensors from the
// other side: the down sensor meets it first and sees its back, the up
// sensor its front. Positions run along that feed from where a waiting
// sheet's leading edge lies when its scan starts (the driver's front-feed
// distance table: 168 to the down sensor, 312 to the up one).
constexpr double kFrontDownCis = 168;
constexpr double kFrontUpCis = 312;
// The trailing edge passing these ends the page. The driver's front-feed
// table gives each sensor its own (168 - 225 and 312 - 381); the later one
// counts whenever the down sensor reads, so that every side holds the whole
// sheet (the up sensor's side then ends with 12 lines of backing).
constexpr double kFrontTrailDown = 168 - 225;
constexpr double kFrontTrailUp = 312 - 381;
// A sheet the motor takes on backwards leaves the path at the back here.
constexpr double kFrontBackExit = kFrontUpCis + 100;
// A sheet's cut side edge stands off the backing by the paper's thickness
// and throws back little of the lamp's slanting light: beside each side edge
// the sensors see a dark line about this wide (inches) against the backing,
// whatever is printed next to the edge. It is what tells a sheet's edge from
// the backing where the print there is as grey as the backing.
constexpr double kEdgeShadowIn = 1.0 / 300;
}  // namespace path

// A sheet's footprint on the path: its rotated outline and the mapping from
// path coordinates back to the face.
struct SheetGeometry {
    explicit SheetGeometry(const Sheet& s);
    double extent_in;  // length along the feed direction
    // Path point (x inches right of the path centre as the front sensor sees
    // it, y inches behind the leading-most point) to face coordinates of the
    // front; false when the point is off the sheet.
    // Inline: the scanner asks this for every pixel of every row.
    bool locate(double x, double y, double* u, double* v) const {
        double su, sv;
        to_sheet(x, y, &su, &sv);
        if (su < -w_ / 2 || su >= w_ / 2 || sv < 0 || sv >= l_) return false;
        *u = su + w_ / 2;
        *v = sv;
        return true;
    }
    // Unskewed, locate() is the identity rotation: path row y lies on the
    // sheet when row_on_sheet(y), and then exactly the cross positions in
    // [-half_width(), half_width()) do, which lets a row be cut without
    // asking every point.
    bool unskewed() const { return s_ == 0.0 && c_ == 1.0; }
    bool row_on_sheet(double y) const {
        const double py = y + min_y_;
        return py >= 0 && py < l_;
    }
    double half_width() const { return w_ / 2; }
    // Whether path point (x, y) lies in the shadow that the sheet's cut side
    // edges cast on the backing beside them (off the sheet, along its length).
    bool in_side_shadow(double x, double y) const {
        double su, sv;
        to_sheet(x, y, &su, &sv);
        if (sv < 0 || sv >= l_) return false;
        return (su >= -w_ / 2 - path::kEdgeShadowIn && su < -w_ / 2) ||
               (su >= w_ / 2 && su < w_ / 2 + path::kEdgeShadowIn);
    }

private:
    // Rotation by the skew angle maps sheet (su across from the centre, sv
    // down) to path (x, y + min_y).
    void to_sheet(double x, double y, double* su, double* sv) const {
        const double py = y + min_y_;
        *su = x * c_ + py * s_;
        *sv = -x * s_ + py * c_;
    }

    double w_, l_, c_, s_, min_y_;
};

struct PlacedSheet {
    std::shared_ptr<const Sheet> sheet;
    std::shared_ptr<const SheetGeometry> geometry;
    double lead = 0;          // position, 1/300 inch
    uint32_t lines_read = 0;  // CIS lines delivered while it was scanned
    // Fed from the front slot: `lead` runs along the front feed, and the
    // sensors see the sheet's faces the other way up.
    bool front_feed = false;

    // Where an image sensor (0 down, 1 up) lies along this sheet's feed, and
    // which face of the sheet it sees (0 front, 1 back).
    double sensor_at(int cis) const {
        if (front_feed) return cis == 0 ? path::kFrontDownCis : path::kFrontUpCis;
        return cis == 0 ? path::kDownCis : path::kUpCis;
    }
    int face_seen(int cis) const { return front_feed ? 1 - cis : cis; }
};

class PaperPath {
public:
    std::deque<std::shared_ptr<const Sheet>> tray;
    std::optional<std::shared_ptr<const Sheet>> front_slot;
    std::vector<PlacedSheet> sheets;  // in the path, oldest (furthest) first
    // The front slot's sheet once its scan has taken it in.
    std::optional<PlacedSheet> front_fed;
    size_t output = 0;
    bool stuck = false;

    bool path_sensor_covered() const;
    bool front_sensor_covered() const { return front_slot.has_value(); }
    // The sheet over the path sensor that the next scan takes, if any.
    PlacedSheet* at_sensor();
    // Takes the top tray sheet to the path sensor; false with an empty tray,
    // a stuck sheet in the way, or when `budget` units of travel are not
    // enough to reach it.
    bool pick(double budget, double* travelled);
    // Turns a sheet that a pick left at the path sensor, and that has not
    // gone further since, back onto the tray when `units` of reverse travel
    // reach back past the pick; true when one went back.
    bool unpick(double units);
    // The travel that takes every sheet in the path out of it beyond what a
    // pick's own travel does (0 when that is enough, or when stuck).
    double travel_to_clear() const;
    // Moves every sheet in the path (not when stuck); sheets past the exit
    // leave it.
    void advance(double units);
    // The motor backwards takes a front-fed sheet on towards the back exit;
    // forwards the rollers hand it back out of the slot, where the user
    // takes it. Either way it leaves the scanner.
    void advance_front(double units);
    void return_front();
    // Every sheet the sensors can see: those in the path and a front-fed one.
    std::vector<PlacedSheet> view() const;
    size_t in_path() const { return sheets.size() + (front_fed ? 1 : 0); }
    // Takes every sheet out of the path and the front slot by hand, a stuck
    // one too; returns how many there were.
    size_t take_out();
};

PlacedSheet place(const Sheet& s, double lead);

}  // namespace simulator
