/*
 * Chooses a piano note for each settled finger from a column table that is rebuilt for every
 * finger from where notes have been played. Held touches and released ghosts become NoteRecords.
 * summarise reduces them in one pass to per-column counts, fits and anchors. ColumnGeometry turns
 * that summary and the finger's continuity into boundaries blended between a default grid of
 * 0.2-wide columns and the learned positions. column_table then applies its adjustments in a fixed
 * order. choose_note finds the finger's column and band, commit resolves duplicates and emits the
 * event, and close_piano turns lifted touches into ghosts.
 */
#include "trackpad_viz/src/piano.h"

#include <array>
#include <cmath>
#include <iterator>
#include <optional>

#include "common/saturating.h"
#include "trackpad_viz/src/layout_rules.h"

namespace quiravo::trackpad_viz {

namespace {

constexpr int kColumns = 7;  // 0..5 columns, 6 the right strip
constexpr float kDefaultStep = 0.2f;  // default column width and first centre
constexpr float kStripRight = 0.1f;   // the left strip ends here
constexpr float kLastRight = 0.95f;   // the last column always ends here
// Default band edges: a y at or above 13/15 is the above band, and at or below 2/15 the below
// band.
constexpr float kBandUpper = 13.0f / 15.0f;
constexpr float kBandLower = 2.0f / 15.0f;
// Two fingers on one note within this time are one press, not a takeover.
constexpr double kDuplicateSeconds = 0.1;
// A column this wide or narrower counts as empty and is dropped.
constexpr float kEmpty = 0.0001f;

// What the layout needs to know of the records, gathered in one pass so that
// a long phrase of ghosts is walked once per decided finger.
struct RecordSummary {
  struct Column {
    int fit_count = 0;  // records without strip
    float first_fit_x = 0;
    float last_fit_x = 0;
    float fit_sum = 0;  // x - 0.2 * column, summed in record order
    std::optional<float> first_live_fit_x;
    std::optional<float> last_ghost_fit_x;
    std::optional<float> first_live_middle_y;
    std::optional<float> last_ghost_middle_y;
    int count = 0;  // any record
    bool has_live = false;
    float min_x = 0;
  };
  std::array<Column, kColumns> columns;
  bool strip_bass = false;  // a record in column 0 played from the left strip
};

RecordSummary summarise(std::span<const NoteRecord> records) {
  RecordSummary sum;
  for (const NoteRecord& r : records) {
    // Records with a column outside 0..6 are ignored.
    if (r.column < 0 || r.column >= kColumns) continue;
    RecordSummary::Column& col = sum.columns[static_cast<std::size_t>(r.column)];
    // min_x is the leftmost x of any record in the column, strip records included.
    if (col.count == 0 || r.pos.x < col.min_x) col.min_x = r.pos.x;
    col.count += 1;
    if (r.live) col.has_live = true;
    if (r.column == 0 && r.strip) sum.strip_bass = true;
    if (r.middle) {
      if (r.live && !col.first_live_middle_y) col.first_live_middle_y = r.pos.y;
      if (!r.live) col.last_ghost_middle_y = r.pos.y;
    }
    // Strip records count toward min_x, the middle bands and strip_bass, but stay out of the line
    // fit.
    if (r.strip) continue;
    if (col.fit_count == 0) col.first_fit_x = r.pos.x;
    col.last_fit_x = r.pos.x;
    // Each record's x minus its default offset estimates the intercept. E.g. a note at x 0.55 in
    // column 2 adds 0.15.
    col.fit_sum += r.pos.x - kDefaultStep * static_cast<float>(r.column);
    col.fit_count += 1;
    if (r.live && !col.first_live_fit_x) col.first_live_fit_x = r.pos.x;
    if (!r.live) col.last_ghost_fit_x = r.pos.x;
  }
  return sum;
}

PianoFit fit_line(const RecordSummary& sum) {
  int lowest = -1;
  int highest = -1;
  for (int j = 0; j < kColumns; ++j) {
    if (sum.columns[j].fit_count == 0) continue;
    if (lowest < 0) lowest = j;
    highest = j;
  }
  // With no fit records the line is the default grid: intercept 0.2, slope 0.2.
  if (lowest < 0) return {kDefaultStep, kDefaultStep};
  const RecordSummary::Column& lo = sum.columns[lowest];
  // With a single fitted column, the intercept is the mean over its records and the slope is the
  // default.
  if (lowest == highest) return {lo.fit_sum / static_cast<float>(lo.fit_count), kDefaultStep};
  const RecordSummary::Column& hi = sum.columns[highest];
  // The slope runs from the first fit record of the lowest column to the last of the highest,
  // limited to 0.04..0.2. E.g. 0.3 in column 1 and 0.9 in column 4 give slope 0.2 and intercept
  // 0.9 - 0.8 = 0.1.
  const float slope = clamp_float((hi.last_fit_x - lo.first_fit_x) / static_cast<float>(highest - lowest), 0.04f, 0.2f);
  return {hi.last_fit_x - slope * static_cast<float>(highest), slope};
}

// Everything the boundaries of one finger's table depend on.
class ColumnGeometry {
 public:
  ColumnGeometry(const RecordSummary& sum, float continuity) : sum_(sum) {
    fit_ = fit_line(sum);
    m_ = clamp_float(continuity, 0.0f, 1.0f);
    // ib and sb blend the default line toward the fitted one by continuity: 0 keeps the defaults
    // and 1 uses the fit.
    const float ib = kDefaultStep + m_ * (fit_.intercept - kDefaultStep);
    const float sb = kDefaultStep + m_ * (fit_.slope - kDefaultStep);
    // Counts how many steps from ib fit before 0.95, kept within 3..5. With the defaults,
    // floor(0.75 / 0.2) = 3.
    const int last = saturating_cast<int>(std::floor((kLastRight - ib) / sb));
    last_column_ = last < 3 ? 3 : last > 5 ? 5 : last;
    // When the bass came from the strip and column 1 has no records, the regular columns start at
    // 1.
    first_column_ = sum.strip_bass && sum.columns[1].count == 0 ? 1 : 0;
    for (int i = 0; i < 6; ++i) {
      const RecordSummary::Column& col = sum.columns[i];
      // A column's anchor is the x of its first held note, or else the x of its latest ghost.
      // Strip records never anchor.
      std::optional<float> x = col.first_live_fit_x ? col.first_live_fit_x : col.last_ghost_fit_x;
      // Column 1's anchor is kept at or left of 0.4, and column 4's at or right of 0.6.
      if (x && i == 1) x = std::fmin(*x, 0.4f);
      if (x && i == 4) x = std::fmax(*x, 0.6f);
      anchors_[i] = x;
    }
  }

  float continuity() const { return m_; }
  int first_column() const { return first_column_; }
  int last_column() const { return last_column_; }

  // The boundary between column k and k + 1.
  float boundary(int k) const {
    const float a = blended_centre(k);
    const float b = blended_centre(k + 1);
    // The boundary starts midway between the blended centres of k and k + 1.
    float r = (a + b) / 2.0f;
    // Leave a held note room in its own column.
    if (occupied(k + 1) && !occupied(k)) r = std::fmax(r, b - 0.08f);
    if (!occupied(k + 1) && occupied(k)) r = std::fmin(r, a + 0.08f);
    // Fixed limits per boundary: between 0 and 1 at most 0.3, between 1 and 2 within 0.25..0.5,
    // between 2 and 3 at least 0.4, and between 3 and 4 at least 0.5.
    switch (k) {
      case 0: return std::fmin(r, 0.3f);
      case 1: return clamp_float(r, 0.25f, 0.5f);
      case 2: return std::fmax(r, 0.4f);
      case 3: return std::fmax(r, 0.5f);
      default: return r;
    }
  }

  PianoColumn entry(int index, float left, float right) const {
    // Each entry starts with the default bands. Index -1, the left strip, always keeps them.
    PianoColumn c{index, left, right, kBandUpper, kBandLower, false, false};
    if (index >= 0 && index < kColumns) {
      const RecordSummary::Column& col = sum_.columns[static_cast<std::size_t>(index)];
      const std::optional<float> y = col.first_live_middle_y ? col.first_live_middle_y : col.last_ghost_middle_y;
      if (y) {
        // The bands centre on the column's middle-band y, ±0.15, blended by continuity. E.g.
        // continuity 1 and y 0.6 give upper 0.75 and lower 0.45, and the limits below lower the
        // latter to 1/3.
        c.upper = kBandUpper + m_ * ((*y + 0.15f) - kBandUpper);
        c.lower = kBandLower + m_ * ((*y - 0.15f) - kBandLower);
        c.has_live = col.first_live_middle_y.has_value();
      }
    }
    // The limits keep the upper edge within 2/3..13/15 and the lower within 2/15..1/3, so the
    // middle band spans at least a third.
    c.upper = clamp_float(c.upper, 2.0f / 3.0f, kBandUpper);
    c.lower = clamp_float(c.lower, kBandLower, 1.0f / 3.0f);
    return c;
  }

 private:
  bool occupied(int j) const {
    // A column counts as occupied when it has a held note that was not played from the strip.
    return j >= 0 && j < kColumns && sum_.columns[static_cast<std::size_t>(j)].first_live_fit_x.has_value();
  }

  std::optional<float> anchor(int j) const {
    return j >= 0 && j < 6 ? anchors_[static_cast<std::size_t>(j)] : std::nullopt;
  }

  // Where the played notes put column j's centre.
  float learned_centre(int j) const {
    // Interpolates between the nearest anchored columns on either side. With an anchor only below,
    // it extends by the slope. With an anchor only above, it spreads from 0.1 at the column before
    // first_column. E.g. with a single anchor at column 3 = 0.7 and first column 0, column 1 gets
    // 0.1 + 0.6 * 2/4 = 0.4.
    if (const std::optional<float> own = anchor(j)) return *own;
    int below = -1;
    for (int i = std::min(j - 1, 5); i >= 0; --i) {
      if (anchor(i)) {
        below = i;
        break;
      }
    }
    int above = -1;
    for (int i = std::max(j + 1, 0); i < 6; ++i) {
      if (anchor(i)) {
        above = i;
        break;
      }
    }
    const float s = fit_.slope;
    if (below >= 0 && above >= 0) {
      const float x0 = *anchor(below);
      const float x1 = *anchor(above);
      return x0 + (x1 - x0) * static_cast<float>(j - below) / static_cast<float>(above - below);
    }
    if (below >= 0) return *anchor(below) + s * static_cast<float>(j - below);
    if (above >= 0) {
      const float x1 = *anchor(above);
      return 0.1f + (x1 - 0.1f) * static_cast<float>(j - first_column_ + 1) /
                        static_cast<float>(above - first_column_ + 1);
    }
    // With no anchors at all, the centre comes from the fitted line.
    return fit_.intercept + s * static_cast<float>(j);
  }

  float blended_centre(int j) const {
    // Column j's default centre is 0.2 * (j + 1), e.g. 0.6 for column 2, pulled toward the learned
    // centre by continuity.
    const float d = kDefaultStep * static_cast<float>(j + 1);
    return d + m_ * (learned_centre(j) - d);
  }

  // Holds a reference to the summary, so the summary must outlive the geometry; column_table keeps
  // both in scope.
  const RecordSummary& sum_;
  PianoFit fit_;
  float m_ = 0;
  int first_column_ = 0;
  int last_column_ = 3;
  std::array<std::optional<float>, 6> anchors_;
};

using Table = std::vector<PianoColumn>;

// The entry that carries a column index (never the inserted bass-octave one).
Table::iterator find_column(Table& table, int index) {
  for (auto it = table.begin(); it != table.end(); ++it) {
    // Skips the inserted bass-octave entry, which also carries index 0.
    if (it->index == index && !it->inserted) return it;
  }
  return table.end();
}

void build_columns(Table& table, const ColumnGeometry& geo) {
  // The left strip comes first, as index -1 from 0 to 0.1.
  table.push_back(geo.entry(-1, 0.0f, kStripRight));
  const std::size_t first = table.size();
  float edge = kStripRight;
  for (int k = geo.first_column(); k <= geo.last_column(); ++k) {
    // Each edge is the boundary limited to 0.1..0.95 and never left of the previous column's right
    // edge, so columns never overlap. A column no wider than kEmpty is left out, and the next one
    // starts from the same edge.
    const float left = std::fmax(clamp_float(geo.boundary(k - 1), kStripRight, kLastRight), edge);
    const float right = std::fmax(clamp_float(geo.boundary(k), kStripRight, kLastRight), left);
    if (right - left > kEmpty) {
      table.push_back(geo.entry(k, left, right));
      edge = right;
    }
  }
  // The first and last regular columns are stretched to 0.1 and 0.95. If every regular column came
  // out empty, a single column spans that range.
  if (table.size() > first) {
    table[first].left = kStripRight;
    table.back().right = kLastRight;
  } else {
    table.push_back(geo.entry(geo.first_column(), kStripRight, kLastRight));
  }
  // Column 6, the right strip, takes 0.95 to 1.
  table.push_back(geo.entry(6, kLastRight, 1.0f));
}

// Splits the bass and low columns halfway between their leftmost notes when
// those lie clearly apart.
void split_bass_and_low(Table& table, const RecordSummary& sum) {
  // Applies only when both columns hold records and the bass did not come from the strip.
  if (sum.strip_bass || sum.columns[0].count == 0 || sum.columns[1].count == 0) return;
  const float a = sum.columns[0].min_x;
  const float b = sum.columns[1].min_x;
  if (!(b - a > 0.1f)) return;
  const auto c0 = find_column(table, 0);
  const auto c1 = find_column(table, 1);
  // Also requires column 1 to follow column 0 directly in the table.
  if (c0 == table.end() || c1 == table.end() || c1 != std::next(c0)) return;
  // The split point is kept 0.04 inside both columns, and a 0.04 gap is left between them. E.g.
  // leftmost notes at 0.1 and 0.3 split at 0.2: the bass column ends at 0.18 and the low column
  // starts at 0.22.
  const float mid = clamp_float((a + b) / 2.0f, c0->left + 0.04f, c1->right - 0.04f);
  c0->right = mid - 0.02f;
  c1->left = mid + 0.02f;
}

// With the bass played from the strip, room for the bass an octave up opens
// before the low column.
void insert_bass_octave(Table& table, const RecordSummary& sum, const ColumnGeometry& geo) {
  if (!sum.strip_bass || sum.columns[1].count == 0) return;
  const auto c1 = find_column(table, 1);
  if (c1 == table.end()) return;
  const float s = c1->left;
  // The low column must start right of 0.14 to leave room.
  if (!(s > 0.14f)) return;
  // E.g. with s = 0.3 the inserted column spans 0.15..0.3, and column 0, if present, shrinks to
  // 0.1..0.15.
  const float v = clamp_float(0.5f * s, 0.12f, s - 0.02f);
  PianoColumn inserted = geo.entry(0, v, s);
  inserted.has_live = false;
  inserted.inserted = true;
  const auto c0 = find_column(table, 0);
  if (c0 != table.end()) {
    c0->left = kStripRight;
    c0->right = v;
  }
  // Inserted right before column 1, which puts it after column 0 when that exists.
  table.insert(find_column(table, 1), inserted);
}

// The upper columns: a note played on the right strip pulls 4 and 5 to fixed
// places; otherwise two empty upper columns share their span evenly.
void arrange_upper_columns(Table& table, const RecordSummary& sum) {
  const auto c4 = find_column(table, 4);
  const auto c5 = find_column(table, 5);
  // Any non-strip record in column 6 fixes column 4 at 2/3..97/120 and column 5 at 97/120..0.95.
  // The entry before column 4 has its right edge moved to 2/3.
  if (sum.columns[6].fit_count > 0 && c4 != table.end() && c5 != table.end()) {
    constexpr float kFourLeft = 2.0f / 3.0f;
    constexpr float kFiveLeft = 97.0f / 120.0f;
    std::prev(c4)->right = kFourLeft;
    c4->left = kFourLeft;
    c4->right = kFiveLeft;
    c5->left = kFiveLeft;
    c5->right = kLastRight;
    return;
  }
  std::vector<Table::iterator> empty;
  for (auto it = table.begin(); it != table.end(); ++it) {
    if ((it->index == 4 || it->index == 5) && sum.columns[static_cast<std::size_t>(it->index)].fit_count == 0) {
      empty.push_back(it);
    }
  }
  // Requires both 4 and 5 to be present with no fit records. E.g. 4 at 0.7..0.8 and 5 at 0.8..0.95
  // become 0.7..0.825 and 0.825..0.95.
  if (empty.size() != 2) return;
  const float left = empty[0]->left;
  const float half = (empty[1]->right - left) / 2.0f;
  empty[0]->right = left + half;
  empty[1]->left = left + half;
}

// Columns 3, 2 and 1 keep at least 0.1 of width left of their right edge;
// what they need is taken from the columns before them.
void narrow_middle_columns(Table& table) {
  for (int index : {3, 2, 1}) {
    const auto it = find_column(table, index);
    if (it == table.end()) continue;
    // The new left edge is the right edge minus 0.1, but never left of 0.1.
    const float nl = std::fmax(it->right - 0.1f, kStripRight);
    if (!(nl < it->left)) continue;
    it->left = nl;
    // Earlier entries whose right edge passes the new left edge are cut back to it. An entry that
    // is cut to no width lets the walk go on to the entry before it; empty entries are erased
    // later.
    for (auto p = it; p != table.begin();) {
      --p;
      if (!(p->right > nl)) break;
      p->right = nl;
      if (!(p->left >= nl)) break;
      p->left = nl;
    }
  }
}

enum class Band { above, middle, below };

struct PianoChoice {
  NoteBytes note = 0;
  Phase phase = Phase::sounding;
  std::optional<int> column;  // the column the touch holds, if any
  bool strip = false;
  Band band = Band::middle;
};

PianoChoice choose_from_entry(const PianoColumn& entry, Band band, std::uint8_t v) {
  const Cmd cmd = band == Band::above ? Cmd::above : band == Band::below ? Cmd::below : Cmd::none;
  PianoChoice choice;
  choice.band = band;
  if (entry.inserted) {
    // The inserted entry plays bass an octave up in its middle band, and plain bass marked above
    // or below in its outer bands.
    choice.note = band == Band::middle ? make_note(Button::S, true, Cmd::none, v) : make_note(Button::S, false, cmd, v);
  } else if (entry.index < 0) {
    // Left strip: above plays bass with Cmd above; middle holds column 0 as a strip note; below
    // plays bass at the fixed velocity 1 and holds no column.
    switch (band) {
      case Band::above: choice.note = make_note(Button::S, false, Cmd::above, v); break;
      case Band::middle:
        choice.note = make_note(Button::S, false, Cmd::none, v);
        choice.column = 0;
        choice.strip = true;
        break;
      case Band::below: choice.note = make_note(Button::S, false, Cmd::none, 1); break;
    }
  } else {
    choice.note = index_note(entry.index, cmd, v);
    choice.column = entry.index;
    // A middle-band press on column 6 is a one-shot: it holds the column, but commit keeps the
    // touch's previous note.
    if (entry.index == 6 && band == Band::middle) choice.phase = Phase::one_shot;
  }
  return choice;
}

bool in_right_third(const PianoColumn& c, float x) { return x >= c.right - (c.right - c.left) / 3.0f; }

PianoChoice choose_note(Table& table, std::span<const NoteRecord> records, const RecordSummary& sum,
                        std::optional<std::int32_t> last_released, Point p, std::uint8_t v) {
  // A position that falls in no entry takes the last entry, the right strip.
  auto entry = std::prev(table.end());
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (it->left <= p.x && p.x < it->right) {
      entry = it;
      break;
    }
  }
  const Band band = p.y >= entry->upper ? Band::above : p.y <= entry->lower ? Band::below : Band::middle;
  PianoChoice choice = choose_from_entry(*entry, band, v);
  // Both the left strip and the inserted entry count as column 0 from here on.
  const int c = entry->inserted || entry->index < 0 ? 0 : entry->index;
  const std::uint8_t velocity = note_velocity(choice.note);

  // A finger landing beside a held note of its column means that note's column.
  if (sum.columns[static_cast<std::size_t>(c)].has_live && !in_modifier_corner(p)) {
    const NoteRecord* nearest = nullptr;
    float best = 0;
    for (const NoteRecord& r : records) {
      // y weighs 0.3 as much as x. The nearest record may be a ghost or a strip record, and its
      // column replaces the chosen one.
      const float d = std::fabs(r.pos.x - p.x) + 0.3f * std::fabs(r.pos.y - p.y);
      if (nearest == nullptr || d < best) {
        nearest = &r;
        best = d;
      }
    }
    if (nearest != nullptr && nearest->column != c) {
      // Keeps the velocity but resets the band to middle and the cmd to none.
      choice = {index_note(nearest->column, Cmd::none, velocity), Phase::sounding, nearest->column, false, Band::middle};
    }
  }
  if (band != Band::below) return choice;
  // Low in the right third of a column, right after the next column's note was
  // let go: the player meant that next column.
  const auto own = find_column(table, c);
  // E.g. after column 2's middle-band note was the last released, a low press in the right third
  // of column 1 plays column 2 with Cmd below.
  if (c < 5 && last_released == c + 1 && own != table.end() && in_right_third(*own, p.x)) {
    choice = {index_note(c + 1, Cmd::below, velocity), Phase::sounding, c + 1, false, Band::below};
  }
  // When column 3 is directly followed by column 6, a low press in its right third plays column 6
  // below. This check comes last and overrides the previous one.
  if (c == 3 && own != table.end() && std::next(own) != table.end() && std::next(own)->index == 6 &&
      in_right_third(*own, p.x)) {
    choice = {index_note(6, Cmd::below, velocity), Phase::sounding, 6, false, Band::below};
  }
  return choice;
}

// The first other held touch sounding the same note.
TouchState* sounding_duplicate(TrackpadEngine& engine, std::uint32_t id, NoteBytes note) {
  for (auto& [other_id, other] : engine.touches) {
    if (other_id != id && other.active && other.phase == Phase::sounding && same_pitch(other.note, note)) {
      return &other;
    }
  }
  return nullptr;
}

void commit(TrackpadEngine& engine, std::uint32_t id, TouchState& s, const PianoChoice& choice,
            std::vector<TrackpadNoteEvent>& events) {
  TouchState* duplicate = sounding_duplicate(engine, id, choice.note);
  s.noted = true;
  // A second finger on the same pitch that starts no more than 0.1 s after the held one is
  // absorbed: it is decided but idle and sends nothing. A later finger takes the note over.
  if (duplicate != nullptr && !(s.start_time - duplicate->start_time > kDuplicateSeconds)) {
    s.active = false;
    s.phase = Phase::idle;
    return;
  }
  s.phase = choice.phase;
  if (choice.phase != Phase::one_shot) s.note = choice.note;
  events.push_back(note_event(choice.note));
  // Any new note forgets the last released column, so the right-third rule applies only to the
  // first press after a release.
  engine.last_released_column.reset();
  if (choice.column) {
    s.active = true;
    s.column = *choice.column;
    // Only a middle-band note below column 6 counts as middle when learning bands.
    s.middle = choice.band == Band::middle && *choice.column < 6;
    s.strip = choice.strip;
  }
  if (duplicate != nullptr) {
    // The older finger keeps sounding in the page until it lifts, but no longer holds the column.
    duplicate->active = false;
    duplicate->phase = Phase::idle;
  }
}

// An armed corner touch rests while it stays in its own corner.
bool resting_in_corner(const TouchState& s) {
  // The bottom-right corner matches CornerClass::other.
  switch (corner_zone(s.pos)) {
    case CornerZone::top_left: return s.corner_class == CornerClass::top_left;
    case CornerZone::top_right: return s.corner_class == CornerClass::top_right;
    case CornerZone::bottom_left: return s.corner_class == CornerClass::bottom_left;
    case CornerZone::bottom_right: return s.corner_class == CornerClass::other;
    case CornerZone::none: return false;
  }
  return false;
}

Table column_table(const RecordSummary& sum, float continuity) {
  const ColumnGeometry geo(sum, continuity);
  Table table;
  build_columns(table, geo);
  split_bass_and_low(table, sum);
  insert_bass_octave(table, sum, geo);
  arrange_upper_columns(table, sum);
  narrow_middle_columns(table);
  // Entries squeezed to kEmpty or less by the adjustments are dropped.
  std::erase_if(table, [](const PianoColumn& c) { return c.right - c.left <= kEmpty; });
  return table;
}

}  // namespace

std::vector<NoteRecord> piano_records(const TrackpadEngine& engine) {
  std::vector<NoteRecord> records;
  // Held touches come first, in id order, then ghosts oldest first. summarise's first-held and
  // latest-ghost values depend on this order.
  records.reserve(engine.touches.size() + engine.ghosts.size());
  for (const auto& [id, s] : engine.touches) {
    if (s.active && s.column >= 0) records.push_back({s.pos, s.column, true, s.middle, s.strip});
  }
  for (const NoteRecord& g : engine.ghosts) records.push_back({g.pos, g.column, false, g.middle, g.strip});
  return records;
}

PianoFit fit_piano_line(std::span<const NoteRecord> records) { return fit_line(summarise(records)); }

std::vector<PianoColumn> piano_columns(std::span<const NoteRecord> records, float continuity) {
  return column_table(summarise(records), continuity);
}

void play_piano(TrackpadEngine& engine, const TrackpadFrame& frame, const FrameContext& ctx,
                std::vector<TrackpadNoteEvent>& events) {
  for (const TrackpadContact& contact : frame.contacts) {
    TouchState& s = engine.touches.at(contact.id);
    if (s.corner_armed) {
      if (resting_in_corner(s)) continue;
      s.corner_armed = false;
    }
    // A finger is decided only once. It must have touched, be at least kMinPlaySize, and have been
    // down for the settle time.
    if (s.noted || !s.has_touched || contact.size < kMinPlaySize || ctx.t - s.start_time < kSettleSeconds) continue;
    const std::uint8_t v = size_velocity(contact.size, ctx.modifier);
    // Records and the table are rebuilt for each finger, so a finger decided earlier in this frame
    // already counts as held for the next.
    const std::vector<NoteRecord> records = piano_records(engine);
    const RecordSummary sum = summarise(records);
    // Each finger's own continuity sets how far its table follows the learned layout.
    Table table = column_table(sum, s.continuity);
    const PianoChoice choice = choose_note(table, records, sum, engine.last_released_column, s.pos, v);
    commit(engine, contact.id, s, choice, events);
  }
}

void close_piano(TrackpadEngine& engine, const TrackpadFrame& frame) {
  bool any_lifted = false;
  std::optional<std::int32_t> last_middle;
  for (const auto& [id, s] : engine.touches) {
    // Only touches that held a column and are gone from the frame become ghosts.
    if (frame_has_contact(frame, id) || !s.active || s.column < 0) continue;
    engine.ghosts.push_back({s.pos, s.column, false, s.middle, s.strip});
    any_lifted = true;
    // Among lifted middle-band notes, the highest column is remembered.
    if (s.middle && s.column <= 5 && (!last_middle || s.column > *last_middle)) last_middle = s.column;
  }
  if (last_middle) {
    engine.last_released_column = last_middle;
  } else if (any_lifted) {
    engine.last_released_column.reset();
  }
}

}  // namespace quiravo::trackpad_viz
