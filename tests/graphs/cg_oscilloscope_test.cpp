// The coherent graph's oscilloscope: the row of every trace value by the
// kind of its ring, the store that holds at most 24 values, and the three
// first updates (rows counted, flat traces, data); the coherent graph's
// fixed size and its file.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "graphs/baseband_graph.h"
#include "graphs/coherent_graph.h"
#include "graphs/graph_fixture.h"
#include "graphs/smeter_graph.h"
#include "narrowband/baseband_buffers.h"

namespace {

constexpr int32_t RING = 64;
// Ten trace rows of 48 pixels on the 480 rows: the centre of row 1 is 72
// and a value reaches 20 pixels (half a row less 4) from it.
constexpr int32_t CENTRE = 72, REACH = 20;

class CgOscilloscope : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    store_.assign(CG_SCOPE_COLUMNS * CG_SCOPE_VALUES, 0);
    cg_scope_store = store_.data();
    baseb_size = RING;
    baseb_mask = RING - 1;
    baseb_fft.new_points = 4;
    cg_scope_position = 0;
    cg_scope_lag = 0;
    cg_scope_inc = 2;
    cg_scope_highest_row = 9;
    bg_output_scale = 1;
    output_full_scale = 1;
    cg_par.oscill_on = 7;
    thaw_cg_oscilloscope();
    reset_cg_oscilloscope();
  }
  void TearDown() override {
    cg_scope_store = nullptr;
    baseb_memory = nullptr;
    baseb_raw = baseb_coherent = baseb_carrier = baseb_carrier_level = nullptr;
    cg_par = CgParRecord{};
    GraphTest::TearDown();
  }
  std::vector<int16_t> store_;
};

// Every point of the ring holds the same element, so every column shows it.
TEST_F(CgOscilloscope, RowOfEveryTraceKind) {
  struct Case {
    const char* name;
    int32_t kind;
    std::vector<float> element;  // floats of one point (bytes and int16 as their value)
    std::vector<int32_t> rows;
    std::vector<int32_t> colours;
    bool whole_width;
  };
  const Case cases[] = {
      {"amplitude 50 F |z| and phase", CG_TRACE_AMPLITUDE_PHASE, {0.3f, 0.4f}, {CENTRE - 12, CENTRE - 2}, {15, 12}, false},
      {"square root of a power", CG_TRACE_POWER, {0.25f}, {CENTRE - 12}, {14}, false},
      {"a power beyond the row is held at its edge", CG_TRACE_POWER, {1e12f}, {CENTRE - REACH}, {14}, false},
      {"int16 unscaled", CG_TRACE_INT16, {7}, {CENTRE - 7}, {10}, false},
      {"Re and Im", CG_TRACE_RE_IM, {0.4f, -0.2f}, {CENTRE - 10, CENTRE + 5}, {10, 13}, false},
      {"two gains, the second mirrored", CG_TRACE_TWO_GAINS, {0.1f, 0.15f}, {CENTRE - 5, CENTRE + 7}, {14, 14}, false},
      {"a plain array over the whole width", CG_TRACE_ARRAY, {0.5f, -0.5f}, {CENTRE - 9, CENTRE + 9}, {10, 13}, true},
      {"Re and Im at 0.45 of the reach", CG_TRACE_RE_IM_HALF, {0.5f, 1.0f}, {CENTRE - 4, CENTRE - 9}, {10, 13}, false},
      {"phase only", CG_TRACE_PHASE, {0, 1}, {CENTRE - 5}, {12}, false},
      {"level 50 F'", CG_TRACE_LEVEL, {0.3f}, {CENTRE - 15}, {15}, false},
      {"a flag raised", CG_TRACE_FLAGS, {1}, {CENTRE - REACH / 4}, {15}, false},
      {"a flag down", CG_TRACE_FLAGS, {0}, {CENTRE}, {15}, false},
      {"envelope over the whole width", CG_TRACE_ENVELOPE, {0.1875f, 0.25f}, {CENTRE - 15, CENTRE - 2}, {15, 12}, true},
      {"float 100 F", CG_TRACE_FLOAT, {0.1f}, {CENTRE - 5}, {14}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> floats;
    std::vector<int16_t> shorts;
    std::vector<uint8_t> bytes;
    for (int32_t p = 0; p < (c.kind == CG_TRACE_ARRAY ? CG_SCOPE_COLUMNS : RING); p++) {
      floats.insert(floats.end(), c.element.begin(), c.element.end());
      if (c.kind == CG_TRACE_INT16) shorts.push_back(static_cast<int16_t>(c.element[0]));
      if (c.kind == CG_TRACE_FLAGS) bytes.push_back(static_cast<uint8_t>(c.element[0]));
    }
    const void* ring = c.kind == CG_TRACE_INT16 ? static_cast<const void*>(shorts.data())
                       : c.kind == CG_TRACE_FLAGS ? static_cast<const void*>(bytes.data())
                                                  : static_cast<const void*>(floats.data());
    reset_cg_oscilloscope();
    plot_cg_trace(c.kind, "T", ring, 1, 0);
    ASSERT_EQ(cg_scope_values(), static_cast<int32_t>(c.rows.size()));
    const int32_t w = cg_scope_width, first = c.whole_width ? 0 : w - cg_scope_new_columns;
    for (size_t v = 0; v < c.rows.size(); v++) {
      EXPECT_EQ(cg_scope_colour(static_cast<int32_t>(v)), c.colours[v]) << v;
      for (int32_t column : {first, w - 1}) EXPECT_EQ(cg_scope_row(static_cast<int32_t>(v), column), c.rows[v]) << v;
    }
  }
}

// Twelve two-value traces fill the store: one value more is fatal, with
// the number of the kind that asked for it.
TEST_F(CgOscilloscope, TwentyFifthValueIsFatal) {
  const std::vector<std::pair<int32_t, int32_t>> kinds = {
      {CG_TRACE_AMPLITUDE_PHASE, 8877221}, {CG_TRACE_POWER, 8877222}, {CG_TRACE_INT16, 8877223},
      {CG_TRACE_RE_IM, 8877224},           {CG_TRACE_RE_IM_HALF, 8877224}, {CG_TRACE_TWO_GAINS, 887322},
      {CG_TRACE_FLOAT, 887322},            {CG_TRACE_LEVEL, 8877225},      {CG_TRACE_FLAGS, 8877226},
      {CG_TRACE_ENVELOPE, 8877227}};
  std::vector<float> ring(2 * RING, 0.1f);
  for (const auto& [kind, error] : kinds) {
    SCOPED_TRACE(kind);
    TmverrRecorder recorder;
    reset_cg_oscilloscope();
    for (int32_t row = 0; row < 12; row++) plot_cg_trace(CG_TRACE_RE_IM, "", ring.data(), row % 10, 0);
    ASSERT_EQ(cg_scope_values(), CG_SCOPE_VALUES);
    EXPECT_TRUE(recorded_errors().empty());
    plot_cg_trace(kind, "", ring.data(), 0, 0);
    EXPECT_EQ(recorded_errors(), std::vector<int32_t>{error});
    EXPECT_EQ(cg_scope_values(), CG_SCOPE_VALUES);
  }
}

// The first update after switching on counts the rows, the second lays
// the traces flat on their centres and draws nothing, the third draws the
// base lines and the data.
TEST_F(CgOscilloscope, FirstUpdatesCountRowsThenLayFlatThenDraw) {
  std::vector<float> raw(2 * RING, 0.3f), carrier(2 * RING), level(RING, 0.2f);
  for (int32_t p = 0; p < RING; p++) carrier[2 * p] = 1;
  baseb_raw = raw.data();
  baseb_coherent = raw.data();
  baseb_carrier = carrier.data();
  baseb_carrier_level = level.data();
  int32_t block = 0;
  baseb_memory = &block;
  bg_par.agc_flag = 0;
  genparm[GENPARM_ENABLE_MORSE_DECODING] = 0;
  cg_scope_highest_row = 0;
  cg_par.oscill_on = 1;
  auto scope_pixels = [](int32_t colour) {
    int32_t count = 0;
    for (int32_t y = 0; y < screen_height - text_height - 2; y++)
      for (int32_t x = screen_width / 2; x < screen_width; x++) count += pixel_at(x, y) == colour;
    return count;
  };
  draw_cg_oscilloscope();
  EXPECT_EQ(cg_scope_highest_row, 8) << "Carr is the lowest trace";
  EXPECT_EQ(cg_par.oscill_on, 5);
  EXPECT_EQ(scope_pixels(15) + scope_pixels(8), 0);

  draw_cg_oscilloscope();
  EXPECT_EQ(cg_par.oscill_on, 7);
  ASSERT_EQ(cg_scope_values(), 10);
  const int32_t row_height = screen_height / 9;
  for (int32_t v = 0; v < cg_scope_values(); v++)
    EXPECT_EQ(cg_scope_row(v, 0), cg_scope_row(v, cg_scope_width - 1)) << "flat " << v;
  EXPECT_EQ(cg_scope_row(0, 0), row_height / 2);
  EXPECT_EQ(scope_pixels(15) + scope_pixels(8), 0);

  draw_cg_oscilloscope();
  EXPECT_GT(scope_pixels(8), 0) << "the base lines";
  const int32_t x = screen_width - 2;
  EXPECT_EQ(pixel_at(x, row_height / 2 - static_cast<int32_t>(50 * 0.5 * std::hypot(0.3, 0.3))), 15)
      << "the raw amplitude at the newest column";
}

// The window has its fixed size from the picture side; a file whose
// rectangle is one pixel off gives the defaults; the "o" box is only an
// expert's.
TEST_F(CgOscilloscope, CoherentGraphKeepsItsFixedSize) {
  cg_picture_side = 20;
  bg_par.ybottom = 400;
  for (int32_t skill : {2, 3}) {
    SCOPED_TRACE(skill);
    ui.operator_skill = skill;
    cg_par = CgParRecord{100, 100 + cg_window_height() + 1, 50, 50 + cg_window_width(), 0, 1};
    save_window_pars(WINPAR_CG);
    no_of_screen_windows = 0;
    init_cg_window();
    EXPECT_EQ(cg_par.xright, screen_width - 1) << "the defaults";
    EXPECT_EQ(cg_par.xright - cg_par.xleft, cg_window_width());
    EXPECT_EQ(cg_par.ybottom - cg_par.ytop, cg_window_height());
    EXPECT_EQ(cg_par.oscill_on, 0);
    EXPECT_EQ(cg_buttons[CG_OSCILLOSCOPE].x1 >= 0, skill == 3);
    EXPECT_EQ(no_of_screen_windows, 2) << "this window's entry and the S-meter's";
    EXPECT_EQ(screen_window_list[1].type, WINDOW_MG);
    EXPECT_EQ(mg_open, 1) << "Meter graph on";
    mg_open = 0;
    cg_par = CgParRecord{100, 100 + cg_window_height(), 50, 50 + cg_window_width(), 0, skill == 3 ? 5 : 1};
    save_window_pars(WINPAR_CG);
    no_of_screen_windows = 0;
    init_cg_window();
    EXPECT_EQ(cg_par.xleft, 50) << "a file of the fixed size is kept";
    EXPECT_EQ(cg_par.oscill_on, skill == 3 ? 1 : 0);
    EXPECT_EQ(mg_open, 0);
  }
  graph_window_open[GRAPH_CG] = graph_window_open[GRAPH_MG] = nullptr;
  graph_window_rect[GRAPH_CG] = graph_window_rect[GRAPH_MG] = nullptr;
}

}  // namespace
