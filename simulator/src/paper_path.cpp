// Sheet geometry on the path, picking, transport and what each sensor sees.
#include "paper_path.h"

#include <algorithm>
#include <cmath>

namespace simulator {

SheetGeometry::SheetGeometry(const Sheet& s) : w_(s.width_in), l_(s.length_in) {
    const double a = s.skew_deg * M_PI / 180.0;
    c_ = std::cos(a);
    s_ = std::sin(a);
    // y of the four corners of the sheet (u across from the centre, v down).
    double min_y = 1e300, max_y = -1e300;
    for (double u : {-w_ / 2, w_ / 2})
        for (double v : {0.0, l_}) {
            const double y = u * s_ + v * c_;
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    min_y_ = min_y;
    extent_in = max_y - min_y;
}

PlacedSheet place(const Sheet& s, double lead) {
    PlacedSheet p;
    p.sheet = std::make_shared<const Sheet>(s);
    p.geometry = std::make_shared<const SheetGeometry>(s);
    p.lead = lead;
    return p;
}

bool PaperPath::path_sensor_covered() const {
    for (const auto& p : sheets)
        if (p.lead >= 0 && p.lead - p.geometry->extent_in * 300 < 0) return true;
    return false;
}

PlacedSheet* PaperPath::at_sensor() {
    for (auto& p : sheets)
        if (p.lead >= 0 && p.lead - p.geometry->extent_in * 300 < 0) return &p;
    return nullptr;
}

bool PaperPath::pick(double budget, double* travelled) {
    *travelled = 0;
    // A sheet stuck with its trailing edge past the path sensor leaves room
    // for the next sheet to reach the sensor, where it runs up against the
    // stuck one and stops too.
    const bool blocked = stuck && std::any_of(sheets.begin(), sheets.end(), [](const PlacedSheet& p) {
                             return p.lead - p.geometry->extent_in * 300 <= 0;
                         });
    if (tray.empty() || blocked) {
        *travelled = budget;
        return false;
    }
    const double distance = -path::kTrayLead;
    if (budget < distance) {
        *travelled = budget;
        return false;
    }
    advance(distance);
    PlacedSheet p = place(*tray.front(), 0.0);
    tray.pop_front();
    sheets.push_back(std::move(p));
    *travelled = distance;
    return true;
}

bool PaperPath::unpick(double units) {
    if (stuck || units < -path::kTrayLead) return false;
    for (auto it = sheets.begin(); it != sheets.end(); ++it) {
        // Only the newest sheet, still where its pick put it, unread.
        if (&*it != &sheets.back() || it->lead != 0.0 || it->lines_read != 0) continue;
        tray.push_front(it->sheet);
        sheets.erase(it);
        return true;
    }
    return false;
}

double PaperPath::travel_to_clear() const {
    double need = 0;
    if (stuck) return need;
    for (const auto& p : sheets)
        need = std::max(need, path::kExit - (p.lead - p.geometry->extent_in * 300) + path::kTrayLead);
    return need;
}

void PaperPath::advance(double units) {
    if (stuck) return;
    for (auto& p : sheets) p.lead += units;
    for (auto it = sheets.begin(); it != sheets.end();) {
        if (it->lead - it->geometry->extent_in * 300 >= path::kExit) {
            ++output;
            it = sheets.erase(it);
        } else {
            ++it;
        }
    }
}

void PaperPath::advance_front(double units) {
    if (!front_fed || stuck) return;
    front_fed->lead += units;
    if (front_fed->lead - front_fed->geometry->extent_in * 300 >= path::kFrontBackExit) {
        front_fed.reset();
        ++output;
    }
}

void PaperPath::return_front() {
    if (!front_fed || stuck) return;
    front_fed.reset();
    ++output;
}

std::vector<PlacedSheet> PaperPath::view() const {
    std::vector<PlacedSheet> all = sheets;
    if (front_fed) all.push_back(*front_fed);
    return all;
}

size_t PaperPath::take_out() {
    const size_t n = in_path() + (front_slot ? 1 : 0);
    sheets.clear();
    front_fed.reset();
    front_slot.reset();
    stuck = false;
    return n;
}

}  // namespace simulator
