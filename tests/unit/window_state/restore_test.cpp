// Restoring, capturing and following a window through a window without a display.
#include <gtest/gtest.h>

#include "fake_window.hpp"
#include "plugins/window_state/keeper.hpp"
#include "support/test_names.hpp"

namespace fw::window_state {
namespace {

using testing::FakeWindow;
using Calls = std::vector<std::string>;

// Every property except visibility. With these flags a restore never shows or focuses the window,
// and a capture never writes the visible field. Tests that need those use StateFlags::all instead.
constexpr StateFlags shell_flags = StateFlags::all & ~StateFlags::visible;
// The shell's selection is the file's 55: size, position, maximised, decorations, full screen.
static_assert(static_cast<std::uint32_t>(shell_flags) == 0x37);

// Sets only the geometry. Every other field keeps SavedWindowState's defaults, which the state
// file tests write as a zero previous position, not maximised, visible, decorated and not full
// screen.
SavedWindowState saved(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
    SavedWindowState s;
    s.width = w;
    s.height = h;
    s.x = x;
    s.y = y;
    return s;
}

// The one entry is stored under "main", the label every fake window here is created with. A window
// with any other label finds nothing.
std::shared_ptr<StateKeeper> keeper_with(SavedWindowState s, StateFlags flags = shell_flags) {
    return std::make_shared<StateKeeper>(flags, StateMap{{"main", s}});
}

// ---- monitor test ----

struct CornerCase {
    const char *what;
    SavedWindowState state;
    bool on_screen;
};

class MonitorTest : public ::testing::TestWithParam<CornerCase> {};

TEST_P(MonitorTest, SomeCornerOnAMonitor) {
    // Two monitors: 1920x1080 at the origin and 1280x1024 to its left, higher up.
    const std::vector<Monitor> monitors{{{0, 0}, {1920, 1080}}, {{-1280, -200}, {1280, 1024}}};
    // As the cases show, a rectangle counts as on screen when at least one of its four corners
    // lies on a monitor, and a monitor's right and bottom edges are excluded: at 1919,1079 the
    // top-left corner is on the first monitor, at 1920,0 it is not.
    EXPECT_EQ(rect_on_monitors(GetParam().state, monitors), GetParam().on_screen)
        << GetParam().what;
}

// The bottom-right case spans x -1300 to 50 and y -100 to 100, so only its bottom-right corner
// falls on the first monitor. In the wrap case x + width is 2^32, which as a 32-bit sum would wrap
// to 0 and land on the first monitor, so false shows the sum does not wrap. The 4000x3000
// rectangle covers the first monitor with no corner on either one, so overlap alone does not
// count.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorTest,
    ::testing::Values(
        CornerCase{"inside", saved(900, 600, 100, 100), true},
        CornerCase{"only the top-left corner", saved(200, 200, 1800, 1000), true},
        CornerCase{"only the bottom-right corner", saved(1350, 200, -1300, -100), true},
        CornerCase{"top-left on the right edge", saved(100, 100, 1920, 0), false},
        CornerCase{"top-left on the bottom edge", saved(100, 100, 0, 1080), false},
        CornerCase{"one pixel inside the right edge", saved(100, 100, 1919, 1079), true},
        CornerCase{"on the second monitor", saved(100, 100, -1000, -100), true},
        CornerCase{"between monitors' edges", saved(100, 100, -1280, 900), false},
        CornerCase{"far right", saved(900, 600, 5000, 100), false},
        CornerCase{"size would wrap a 32-bit sum", saved(2147483649u, 10, 2147483647, 5), false},
        CornerCase{"covers a monitor without a corner on it", saved(4000, 3000, -2000, -1000),
                   false}),
    zorvi::testing::name_from_member(&CornerCase::what));

TEST(MonitorTestNoMonitors, NothingIsOnScreen) {
    // With no monitors there is no corner to find, so even the origin is off screen.
    EXPECT_FALSE(rect_on_monitors(saved(100, 100, 0, 0), {}));
}

// ---- restore ----

TEST(Restore, AppliesInOrderDecorationsPositionSizeMaximisedFullScreen) {
    // Decorations and full screen are always set, on or off, while maximise is called only for a
    // maximised state.
    auto s = saved(900, 600, 50, 60);
    s.decorated = false;
    s.fullscreen = true;
    FakeWindow w("main");
    ASSERT_TRUE(keeper_with(s)->restore(w));
    EXPECT_EQ(w.calls,
              (Calls{"decorations off", "move 50,60", "set_size 900x600", "fullscreen on"}));
}

TEST(Restore, MaximisedStateMovesToThePositionBeforeMaximising) {
    // The x and y of a maximised state are its maximised place, so the move goes to prev_x and
    // prev_y, the place before maximising. Maximise comes after the size.
    auto s = saved(900, 600, 0, 0);
    s.prev_x = 120;
    s.prev_y = 80;
    s.maximized = true;
    FakeWindow w("main");
    ASSERT_TRUE(keeper_with(s)->restore(w));
    EXPECT_EQ(w.calls, (Calls{"decorations on", "move 120,80", "set_size 900x600", "maximize",
                              "fullscreen off"}));
}

TEST(Restore, MaximisedCornerTestUsesXAndYNotThePreviousPosition) {
    // The on-screen check uses x and y even though the move would use prev_x and prev_y: 5000,5000
    // is off every monitor, so no move is made although 100,100 would be visible.
    auto s = saved(900, 600, 5000, 5000); // off screen
    s.prev_x = 100;                       // would be on screen
    s.prev_y = 100;
    s.maximized = true;
    FakeWindow w("main");
    ASSERT_TRUE(keeper_with(s)->restore(w));
    EXPECT_EQ(w.calls, (Calls{"decorations on", "set_size 900x600", "maximize", "fullscreen off"}));
}

TEST(Restore, PositionOffEveryMonitorIsSkippedButSizeApplies) {
    FakeWindow w("main");
    w.position = {30, 40};
    // The rectangle spans x -3000 to -2100, left of the second monitor's edge at -1280, so no
    // corner is on a monitor and the window stays at 30,40.
    ASSERT_TRUE(keeper_with(saved(900, 600, -3000, 200))->restore(w));
    EXPECT_EQ(w.calls, (Calls{"decorations on", "set_size 900x600", "fullscreen off"}));
    EXPECT_EQ(w.position.x, 30);
}

TEST(Restore, FirstFailingStepEndsIt) {
    FakeWindow w("main");
    // Names in failing make the fake report an error from that operation, and the failed call is
    // not added to calls.
    w.failing = {"move"};
    auto r = keeper_with(saved(900, 600, 10, 10))->restore(w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "move 10,10 failed");
    EXPECT_EQ(w.calls, (Calls{"decorations on"}));
}

TEST(Restore, OnlySelectedPropertiesAreApplied) {
    auto s = saved(900, 600, 10, 10);
    s.maximized = true;
    s.prev_x = 10;
    s.prev_y = 10;
    FakeWindow w("main");
    // Decorations, position and full screen are left alone, so maximise follows the size without a
    // move even though a previous position is saved.
    ASSERT_TRUE(keeper_with(s, StateFlags::size | StateFlags::maximized)->restore(w));
    EXPECT_EQ(w.calls, (Calls{"set_size 900x600", "maximize"}));
}

TEST(Restore, VisibilityBitShowsAndFocuses) {
    FakeWindow w("main");
    ASSERT_TRUE(keeper_with(saved(900, 600, 10, 10), StateFlags::all)->restore(w));
    // The visible bit adds show and then focus after every other step.
    EXPECT_EQ(w.calls, (Calls{"decorations on", "move 10,10", "set_size 900x600", "fullscreen off",
                              "show", "focus"}));

    auto hidden = saved(900, 600, 10, 10);
    hidden.visible = false;
    FakeWindow h("main");
    // A hidden saved state issues neither show nor hide, so the last call is the full screen one.
    ASSERT_TRUE(keeper_with(hidden, StateFlags::all)->restore(h));
    EXPECT_EQ(h.calls.back(), "fullscreen off");
}

TEST(Restore, NothingRememberedRecordsTheLiveWindow) {
    // A keeper with no entry and one whose entry equals the default state behave alike: the live
    // window is read and stored, and nothing is applied to it.
    for (bool known_as_default : {false, true}) {
        SCOPED_TRACE(known_as_default);
        auto keeper =
            known_as_default ? keeper_with({}) : std::make_shared<StateKeeper>(shell_flags);
        FakeWindow w("main");
        w.size = {1280, 832};
        w.position = {-5, 33};
        w.decorated = false;
        w.fullscreen = true;
        w.visible = false;
        ASSERT_TRUE(keeper->restore(w));
        EXPECT_TRUE(w.calls.empty());
        auto expected = saved(1280, 832, -5, 33);
        expected.decorated = false;
        expected.fullscreen = true;
        EXPECT_EQ(keeper->states().at("main"), expected); // "visible" stays true: bit 8 is off
    }
}

TEST(Restore, RecordedLiveWindowKeepsAZeroSize) {
    auto keeper = std::make_shared<StateKeeper>(shell_flags);
    FakeWindow w("main");
    w.size = {0, 0};
    ASSERT_TRUE(keeper->restore(w));
    EXPECT_EQ(keeper->states().at("main").width, 0u);
}

TEST(Restore, FailingQueryStoresNothing) {
    // When a query fails while the live window is being recorded, restore returns the error and no
    // entry is added, not even a partial one.
    auto keeper = std::make_shared<StateKeeper>(shell_flags);
    FakeWindow w("main");
    w.failing = {"is_decorated"};
    EXPECT_FALSE(keeper->restore(w));
    EXPECT_TRUE(keeper->states().empty());
}

// ---- track: restore, default state, events ----

TEST(Track, FailedRestoreStillStoresTheDefaultAndFollowsEvents) {
    // Unlike restore, track carries on after a failed restore: the default state stays stored, one
    // handler is registered, and later moves still update the entry.
    auto keeper = std::make_shared<StateKeeper>(shell_flags);
    FakeWindow w("main");
    w.failing = {"inner_size"};
    keeper->track(w);
    EXPECT_EQ(keeper->states().at("main"), SavedWindowState{});
    EXPECT_EQ(w.handler_count(), 1u);
    w.emit({WindowEvent::Kind::moved, {}, {7, 8}});
    EXPECT_EQ(keeper->states().at("main").x, 7);
}

TEST(Track, EventsDuringTheRestoreAreIgnored) {
    auto keeper = keeper_with(saved(900, 600, 10, 20));
    FakeWindow w("main");
    ASSERT_TRUE(w.on_window_event(
        [keeper](Window &win, const WindowEvent &e) { keeper->handle_event(win, e); }));
    w.echo_events = true; // the fake reports the restore's own resize and move at once
    keeper->track(w);
    // An echoed move to 10,20 would have shifted 10,20 into prev_x and prev_y. The unchanged state
    // shows that events are ignored while the keeper's own restore runs.
    EXPECT_EQ(keeper->states().at("main"), saved(900, 600, 10, 20));
}

class Events : public ::testing::Test {
  protected:
    // track restores 900x600 at 10,20 and subscribes to the window. Clearing calls leaves each
    // test only the calls its own events cause.
    void SetUp() override {
        auto s = saved(900, 600, 10, 20);
        keeper = keeper_with(s);
        keeper->track(window);
        window.calls.clear();
    }
    SavedWindowState state() { return keeper->states().at("main"); }
    void resized(std::uint32_t w, std::uint32_t h) {
        window.emit({WindowEvent::Kind::resized, {w, h}, {}});
    }
    void moved(std::int32_t x, std::int32_t y) {
        window.emit({WindowEvent::Kind::moved, {}, {x, y}});
    }

    std::shared_ptr<StateKeeper> keeper;
    FakeWindow window{"main"};
};

// Unlike capture, a resize event stores any size, zero included.
TEST_F(Events, ResizeUpdatesTheSizeZeroIncluded) {
    resized(1000, 700);
    EXPECT_EQ(state().width, 1000u);
    resized(0, 0);
    EXPECT_EQ(state().width, 0u);
    EXPECT_EQ(state().height, 0u);
}

// Sizes reported while maximised or minimised are dropped, so the width stays at the restored 900.
TEST_F(Events, ResizeIgnoredWhileMaximisedOrMinimised) {
    window.maximized = true;
    resized(1920, 1080);
    window.maximized = false;
    window.minimized = true;
    resized(1, 1);
    EXPECT_EQ(state().width, 900u);
}

// A failed maximised or minimised query counts as false, so both events apply: the move stores 1,2
// and shifts the old 10,20 into prev_x and prev_y.
TEST_F(Events, FailedQueriesCountAsNormal) {
    window.maximized = true;
    window.minimized = true;
    window.failing = {"is_maximized", "is_minimized"};
    resized(1000, 700);
    moved(1, 2);
    EXPECT_EQ(state(), (SavedWindowState{1000, 700, 1, 2, 10, 20}));
}

// Each move shifts the old x,y into prev_x,prev_y. The move that comes with maximising does so
// too, which keeps 100,110, the place before maximising.
TEST_F(Events, MoveShiftsThePreviousPositionAlsoWhenMaximised) {
    moved(100, 110);
    EXPECT_EQ(state(), (SavedWindowState{900, 600, 100, 110, 10, 20}));
    window.maximized = true; // maximising moves the window
    moved(0, 0);
    EXPECT_EQ(state(), (SavedWindowState{900, 600, 0, 0, 100, 110}));
}

// What window managers report for a user's maximise and un-maximise, measured on Xvfb: each
// step's maximised state as the window reads it and the outer position of the configure event.
struct ReportedMoves {
    std::string name;
    std::vector<std::pair<bool, PhysicalPosition>> moves;
};

class MovesOfAUsersMaximise : public ::testing::TestWithParam<ReportedMoves> {};

// The user's move makes 300,200 the current place. While the window reads maximised, prev_x and
// prev_y must keep 300,200 whatever positions follow, including a repeat of 300,200 or a border
// position such as -1,-1.
TEST_P(MovesOfAUsersMaximise, KeepThePlaceFromBefore) {
    auto keeper = keeper_with(saved(900, 600, 319, 111));
    FakeWindow w("main");
    keeper->track(w);
    w.emit({WindowEvent::Kind::moved, {}, {300, 200}}); // the user's move
    for (const auto &[maximised, position] : GetParam().moves) {
        w.maximized = maximised;
        w.emit({WindowEvent::Kind::moved, {}, position});
        if (!maximised) continue;
        EXPECT_EQ(keeper->states().at("main").prev_x, 300);
        EXPECT_EQ(keeper->states().at("main").prev_y, 200);
    }
    // Maximised again from the place it came back to: that place is the one kept.
    w.maximized = false;
    w.emit({WindowEvent::Kind::moved, {}, {310, 210}});
    w.maximized = true;
    w.emit({WindowEvent::Kind::moved, {}, {0, 0}});
    w.emit({WindowEvent::Kind::moved, {}, {-1, -1}});
    w.emit({WindowEvent::Kind::moved, {}, {0, 0}});
    auto expected = saved(900, 600, 0, 0);
    expected.prev_x = 310;
    expected.prev_y = 210;
    EXPECT_EQ(keeper->states().at("main"), expected);
}

// Each list follows the user's move to 300,200. The metacity list ends still maximised, so the
// test's own move to 310,210 is its first normal move.
INSTANTIATE_TEST_SUITE_P(
    WindowManagers, MovesOfAUsersMaximise,
    ::testing::Values(
        // openbox: the frame's border first, then the maximised place; back to the place.
        ReportedMoves{"openbox", {{true, {-1, -1}}, {true, {0, 0}}, {false, {300, 200}}}},
        // metacity: the maximised place; back to the place reported before the state changes.
        ReportedMoves{"metacity", {{true, {0, 0}}, {true, {300, 200}}}},
        // A window manager that reports the normal place again first.
        ReportedMoves{"repeating", {{true, {300, 200}}, {true, {0, 0}}, {false, {300, 200}}}}),
    zorvi::testing::name_from_member(&ReportedMoves::name));

TEST_F(Events, MoveIgnoredWhileMinimised) {
    window.minimized = true;
    moved(-32000, -32000);
    EXPECT_EQ(state(), saved(900, 600, 10, 20));
}

TEST_F(Events, CloseRequestCapturesTheWindow) {
    window.size = {1111, 777};
    window.position = {5, 6};
    window.fullscreen = true;
    window.emit({WindowEvent::Kind::close_requested, {}, {}});
    auto expected = saved(1111, 777, 5, 6);
    expected.fullscreen = true;
    EXPECT_EQ(state(), expected);
    EXPECT_TRUE(window.calls.empty()); // the close itself is the window's business
}

// A windowing system that carries out a hidden window's restore only when it is shown reports the
// maximised placement as moves after the restore has returned.
TEST(EventsAfterAMaximisedRestore, CountOnlyOnceTheWindowLeavesTheMaximisedState) {
    auto s = saved(900, 600, 0, 0);
    s.prev_x = 300;
    s.prev_y = 200;
    s.maximized = true;
    auto keeper = keeper_with(s);
    FakeWindow w("main");
    keeper->track(w);
    ASSERT_TRUE(w.maximized);

    w.emit({WindowEvent::Kind::moved, {}, {300, 200}}); // shown where it was asked to go
    w.emit({WindowEvent::Kind::moved, {}, {0, 0}});     // then maximised
    w.emit({WindowEvent::Kind::resized, {1920, 1061}, {}});
    // While the restored window stays maximised its moves and resizes are not counted at all, so
    // 300,200 is not taken as a new previous place.
    EXPECT_EQ(keeper->states().at("main"), s);

    // The user un-maximises it and moves it: from then on moves count, also maximising again.
    w.maximized = false;
    w.emit({WindowEvent::Kind::moved, {}, {300, 200}});
    w.emit({WindowEvent::Kind::moved, {}, {350, 250}});
    w.maximized = true;
    w.emit({WindowEvent::Kind::moved, {}, {0, 0}});
    auto expected = s;
    expected.prev_x = 350;
    expected.prev_y = 250;
    // The last normal move, 350,250, becomes the previous place when the window is maximised
    // again.
    EXPECT_EQ(keeper->states().at("main"), expected);

    // A new main window restored maximised again starts over.
    FakeWindow again("main");
    keeper->track(again);
    again.emit({WindowEvent::Kind::moved, {}, {0, 0}});
    // The new window's maximised restore starts the ignoring again, so its move leaves the entry
    // as it was.
    EXPECT_EQ(keeper->states().at("main"), expected);
}

TEST(EventsUnknownLabel, ChangeNothing) {
    auto keeper = std::make_shared<StateKeeper>(shell_flags);
    FakeWindow w("child-1");
    // No entry exists for this label and none is created, whatever the event.
    keeper->handle_event(w, {WindowEvent::Kind::resized, {5, 5}, {}});
    keeper->handle_event(w, {WindowEvent::Kind::moved, {}, {5, 5}});
    keeper->handle_event(w, {WindowEvent::Kind::close_requested, {}, {}});
    EXPECT_TRUE(keeper->states().empty());
}

// ---- capture ----

TEST(Capture, MaximisedOrMinimisedKeepsTheNormalGeometry) {
    // Maximised or minimised, the live size and position are not the normal ones, so capture keeps
    // 900x600 at 10,20 and records only the maximised flag, which is false for the minimised run.
    for (bool maximised : {true, false}) {
        SCOPED_TRACE(maximised);
        FakeWindow w("main");
        w.maximized = maximised;
        w.minimized = !maximised;
        w.size = {1920, 1080};
        w.position = {-32000, -32000};
        auto s = saved(900, 600, 10, 20);
        ASSERT_TRUE(capture(w, shell_flags, s));
        auto expected = saved(900, 600, 10, 20);
        expected.maximized = maximised;
        EXPECT_EQ(s, expected);
    }
}

TEST(Capture, SizeStoredOnlyWhenBothSidesArePositive) {
    // A zero side skips the size but not the position, which becomes 3,4.
    FakeWindow w("main");
    w.size = {0, 500};
    w.position = {3, 4};
    auto s = saved(900, 600, 10, 20);
    s.prev_x = 9;
    ASSERT_TRUE(capture(w, shell_flags, s));
    auto expected = saved(900, 600, 3, 4);
    expected.prev_x = 9; // never touched by a capture
    EXPECT_EQ(s, expected);
}

TEST(Capture, FirstFailingQueryEndsItKeepingWhatWasWritten) {
    FakeWindow w("main");
    w.fullscreen = true;
    w.failing = {"is_decorated"};
    auto s = saved(900, 600, 10, 20);
    // Results are written as each query returns: full screen is already true when the decorated
    // query fails, while the width still holds 900.
    auto r = capture(w, shell_flags, s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_EQ(s.width, 900u);
}

TEST(Capture, VisibilityOnlyWithItsBit) {
    FakeWindow w("main");
    w.visible = false;
    SavedWindowState s;
    // With shell_flags the hidden window leaves visible at its default true, and only the visible
    // bit records false.
    ASSERT_TRUE(capture(w, shell_flags, s));
    EXPECT_TRUE(s.visible);
    ASSERT_TRUE(capture(w, StateFlags::all, s));
    EXPECT_FALSE(s.visible);
}

TEST(CaptureOpen, CapturesOpenWindowsAndStopsAtAFailure) {
    auto keeper = std::make_shared<StateKeeper>(
        shell_flags, StateMap{{"main", saved(1, 1, 0, 0)}, {"other", saved(2, 2, 0, 0)}});
    auto main = std::make_shared<FakeWindow>("main");
    main->size = {800, 600};
    // Looks up an open window by label; nullptr means no window with that label is open.
    auto find = [&](std::string_view label) -> std::shared_ptr<Window> {
        return label == "main" ? main : nullptr;
    };
    // Each stored label is looked up. "main" is captured at 800 wide, while "other" has no window
    // and keeps its entry.
    ASSERT_TRUE(keeper->capture_open(find));
    EXPECT_EQ(keeper->states().at("main").width, 800u);
    EXPECT_EQ(keeper->states().at("other"), saved(2, 2, 0, 0));

    main->failing = {"is_maximized"};
    // A failing query on the open window makes the call fail.
    EXPECT_FALSE(keeper->capture_open(find));
}

} // namespace
} // namespace fw::window_state
