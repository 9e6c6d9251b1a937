// Window geometry: rectangles through parent chains, moves and resizes with
// their messages, control ids, the update lock and the update rectangle.
#include <platform/windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "test_root.h"

namespace {

// Creates real windows and compares what the window functions report with rectangles worked out by
// hand. The fixture registers a fresh window class for a test and points t_changes at its own
// vector. While a call under test runs, geometry_proc appends the WM_MOVE and WM_SIZE messages it
// causes, and the test reads them back straight afterwards on the same thread. make() keeps the
// handles so that TearDown can destroy what is left before it unregisters the class.
struct Change {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};
// Null outside the span from SetUp to TearDown, and on other threads; geometry_proc then records
// nothing.
thread_local std::vector<Change>* t_changes = nullptr;

LRESULT CALLBACK geometry_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if ((m == WM_MOVE || m == WM_SIZE) && t_changes) t_changes->push_back({h, m, wp, lp});
    return DefWindowProcW(h, m, wp, lp);
}

// Gives every test its own class name, so a registration cannot collide with one from an earlier
// test.
std::atomic<int> g_serial{0};

// The tests wrap this in EXPECT_TRUE because argument-dependent lookup from gtest's templates, as
// EXPECT_EQ needs, does not search this unnamed namespace.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class WindowGeometry : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        cls_ = L"GeometryTestClass" + std::to_wstring(g_serial++);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = geometry_proc;
        wc.lpszClassName = cls_.c_str();
        ASSERT_NE(RegisterClassExW(&wc), 0);
        t_changes = &changes_;
    }
    void TearDown() override {
        // The windows go first, because a class that still has windows cannot be unregistered.
        // IsWindow skips those a test destroyed itself or that went with their parent.
        for (HWND h : windows_)
            if (IsWindow(h)) DestroyWindow(h);
        t_changes = nullptr;
        UnregisterClassW(cls_.c_str(), nullptr);
        RootedTest::TearDown();
    }
    // The control id travels in the menu parameter, which is how CreateWindowExW takes it for
    // WS_CHILD windows. The default of 0 becomes a null menu.
    HWND make(HWND parent, DWORD style, int x, int y, int w, int h, int id = 0) {
        HWND hwnd = CreateWindowExW(0, cls_.c_str(), L"", style, x, y, w, h, parent,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        if (hwnd) windows_.push_back(hwnd);
        return hwnd;
    }
    static RECT rect_of(HWND h) {
        // If GetWindowRect fails, this value stays and matches no expected rectangle, so the
        // comparison fails.
        RECT r{-1, -1, -1, -1};
        GetWindowRect(h, &r);
        return r;
    }

    std::wstring cls_;
    std::vector<HWND> windows_;
    std::vector<Change> changes_;
};

TEST_F(WindowGeometry, ChildRectanglesAreInScreenCoordinatesThroughTheirParents) {
    HWND sheet = make(nullptr, WS_POPUP, 100, 50, 400, 300);
    HWND page = make(sheet, WS_CHILD, 10, 20, 200, 100, 7);
    HWND inner = make(page, WS_CHILD, 6, 6, 50, 40);
    ASSERT_TRUE(sheet && page && inner);

    EXPECT_TRUE(rect_of(sheet) == (RECT{100, 50, 500, 350}));
    // Positions add up through the parents: 100+10 = 110 and 50+20 = 70, then the size 200x100
    // gives the right edge 310 and the bottom 170. The inner window adds 6 to both once more.
    EXPECT_TRUE(rect_of(page) == (RECT{110, 70, 310, 170}));
    EXPECT_TRUE(rect_of(inner) == (RECT{116, 76, 166, 116}));
    RECT client{};
    ASSERT_TRUE(GetClientRect(page, &client));
    EXPECT_TRUE(client == (RECT{0, 0, 200, 100}));

    POINT p{116, 76};
    ASSERT_TRUE(ScreenToClient(page, &p));
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 6);
    ASSERT_TRUE(ClientToScreen(page, &p));
    EXPECT_EQ(p.x, 116);
    EXPECT_EQ(p.y, 76);

    EXPECT_EQ(GetParent(page), sheet);
    EXPECT_EQ(GetParent(inner), page);
    EXPECT_EQ(GetParent(sheet), nullptr) << "an overlapped pop-up without owner";
    // For a pop-up the parent argument names an owner, yet GetParent still reports it.
    HWND owned = make(sheet, WS_POPUP, 0, 0, 10, 10);
    EXPECT_EQ(GetParent(owned), sheet) << "a pop-up's owner";
    HWND overlapped = make(nullptr, WS_OVERLAPPED, 0, 0, 10, 10);
    EXPECT_EQ(GetParent(overlapped), nullptr);
}

TEST_F(WindowGeometry, SetWindowPosHonoursItsFlagsAndReportsMovesAndSizes) {
    HWND sheet = make(nullptr, WS_POPUP, 0, 0, 400, 300);
    HWND page = make(sheet, WS_CHILD, 10, 10, 100, 100);
    ASSERT_TRUE(sheet && page);
    changes_.clear();

    // The rows act on one window in turn, so an expected rectangle builds on the row before. In
    // the first, SWP_NOSIZE ignores the size 1x1 and keeps 100x100: 50+100 = 150 and 60+100 = 160.
    // The last row repeats its predecessor and so must cause no message.
    struct Row {
        int x, y, cx, cy;
        UINT flags;
        RECT expected;  // screen
        std::vector<UINT> messages;
    } rows[] = {
        {50, 60, 1, 1, SWP_NOSIZE | SWP_NOZORDER, {50, 60, 150, 160}, {WM_MOVE}},
        {0, 0, 120, 80, SWP_NOMOVE | SWP_NOZORDER, {50, 60, 170, 140}, {WM_SIZE}},
        {5, 5, 30, 30, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW, {50, 60, 170, 140}, {}},
        {1, 2, 3, 4, 0, {1, 2, 4, 6}, {WM_MOVE, WM_SIZE}},
        {1, 2, 3, 4, 0, {1, 2, 4, 6}, {}},
    };
    for (const Row& row : rows) {
        changes_.clear();
        ASSERT_TRUE(SetWindowPos(page, nullptr, row.x, row.y, row.cx, row.cy, row.flags));
        EXPECT_TRUE(rect_of(page) == row.expected) << row.x << "," << row.y << " flags " << row.flags;
        std::vector<UINT> seen;
        for (const Change& c : changes_) seen.push_back(c.msg);
        EXPECT_EQ(seen, row.messages) << row.x << "," << row.y << " flags " << row.flags;
    }
    // The last row left changes_ empty, so the count of 2 covers this call alone: WM_MOVE first,
    // then WM_SIZE.
    ASSERT_TRUE(MoveWindow(page, 7, 8, 90, 91, TRUE));
    ASSERT_EQ(changes_.size(), 2u);
    EXPECT_EQ(changes_[0].lp, MAKELPARAM(7, 8));
    EXPECT_EQ(changes_[1].wp, WPARAM(SIZE_RESTORED));
    EXPECT_EQ(changes_[1].lp, MAKELPARAM(90, 91));

    // The third row already showed the page itself with SWP_SHOWWINDOW; visibility also needs
    // every ancestor to be shown.
    EXPECT_TRUE(IsWindowVisible(page) == FALSE) << "its parent is hidden";
    ShowWindow(sheet, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(page));
    ASSERT_TRUE(SetWindowPos(page, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW));
    EXPECT_FALSE(IsWindowVisible(page));
}

TEST_F(WindowGeometry, DialogItemsAreFoundByControlId) {
    HWND sheet = make(nullptr, WS_POPUP, 0, 0, 400, 300);
    HWND ok = make(sheet, WS_CHILD, 0, 0, 10, 10, IDOK);
    HWND apply = make(sheet, WS_CHILD, 0, 0, 10, 10, 12321);
    HWND second = make(sheet, WS_CHILD, 0, 0, 10, 10, IDOK);
    HWND nested = make(ok, WS_CHILD, 0, 0, 10, 10, 9);
    ASSERT_TRUE(ok && apply && second && nested);
    EXPECT_EQ(GetDlgItem(sheet, IDOK), ok) << "the first with the id";
    EXPECT_EQ(GetDlgItem(sheet, 12321), apply);
    EXPECT_EQ(GetDlgCtrlID(apply), 12321);
    SetLastError(0);
    EXPECT_EQ(GetDlgItem(sheet, 9), nullptr) << "only direct children";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CONTROL_ID_NOT_FOUND));
    // With the first match gone, the search reaches the later sibling that has the same id.
    DestroyWindow(ok);
    EXPECT_EQ(GetDlgItem(sheet, IDOK), second);
}

TEST_F(WindowGeometry, OneWindowAtATimeHoldsTheUpdateLock) {
    HWND a = make(nullptr, WS_POPUP, 0, 0, 10, 10);
    HWND b = make(nullptr, WS_POPUP, 0, 0, 10, 10);
    ASSERT_TRUE(LockWindowUpdate(a));
    SetLastError(0);
    EXPECT_FALSE(LockWindowUpdate(b));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SCREEN_ALREADY_LOCKED));
    ASSERT_TRUE(LockWindowUpdate(nullptr));
    EXPECT_TRUE(LockWindowUpdate(b));
    DestroyWindow(b);
    EXPECT_TRUE(LockWindowUpdate(a)) << "a destroyed window gives up the lock";
    LockWindowUpdate(nullptr);
}

TEST_F(WindowGeometry, InvalidatedAreasStayUntilValidated) {
    HWND sheet = make(nullptr, WS_POPUP, 0, 0, 200, 100);
    RECT update{};
    EXPECT_FALSE(GetUpdateRect(sheet, &update, FALSE));
    RECT part{10, 10, 20, 20};
    ASSERT_TRUE(InvalidateRect(sheet, &part, FALSE));
    // Wholly beyond the 200x100 client area. Unclipped, its union with the first part would
    // stretch the update rectangle to 400,400.
    RECT outside{300, 300, 400, 400};
    ASSERT_TRUE(InvalidateRect(sheet, &outside, FALSE));
    ASSERT_TRUE(GetUpdateRect(sheet, &update, FALSE));
    EXPECT_TRUE(update == part) << "what lies outside the client area is dropped";
    // A null rectangle stands for the whole client area, here and in ValidateRect.
    ASSERT_TRUE(InvalidateRect(sheet, nullptr, TRUE));
    ASSERT_TRUE(GetUpdateRect(sheet, &update, FALSE));
    EXPECT_TRUE(update == (RECT{0, 0, 200, 100}));
    ASSERT_TRUE(ValidateRect(sheet, nullptr));
    EXPECT_FALSE(GetUpdateRect(sheet, &update, FALSE));
    EXPECT_FALSE(InvalidateRect(reinterpret_cast<HWND>(0x1236), nullptr, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowGeometry, TheDialogFrameIsThreePixels) {
    EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), 3);
    EXPECT_EQ(GetSystemMetrics(SM_CYDLGFRAME), 3);
    // An index that names no metric answers 0.
    EXPECT_EQ(GetSystemMetrics(9999), 0);
}

}  // namespace
