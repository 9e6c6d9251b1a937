// The panel's notifications and the page sizing helper.
#include "JqPanel.h"
#include "support/bare_module.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>

namespace {

// Checks that a panel's signals follow Qt's own handling of show, hide and resize, and that the
// sizing helper works through a page from the outer widgets to the inner ones.
TEST(JqPanel, TellsShownHiddenAndResizedAfterQtHandledTheEvent) {
    QWidget window;
    auto* panel = new JqPanel(&window);
    EXPECT_EQ(QString::fromLatin1(panel->metaObject()->className()), QStringLiteral("JqPanel"));
    std::vector<std::string> seen;
    QObject::connect(panel, &JqPanel::shown, [&] { seen.push_back(panel->isVisible() ? "shown" : "shown-early"); });
    QObject::connect(panel, &JqPanel::hidden, [&] { seen.push_back("hidden"); });
    QObject::connect(panel, &JqPanel::viewChanged, [&](bool on) { seen.push_back(on ? "view:1" : "view:0"); });
    QSignalSpy resized(panel, &JqPanel::resized);
    window.show();
    panel->resize(120, 40);
    panel->hide();
    EXPECT_EQ(seen, (std::vector<std::string>{"shown", "view:1", "hidden", "view:0"}));
    EXPECT_GE(resized.count(), 1);
}

TEST(AdjustChildSizes, SizesEveryDescendantAndThenThePage) {
    BareModule page;
    auto* inner = new QWidget(&page);
    auto* label = new QLabel(QStringLiteral("A label long enough to need room"), inner);
    // Starting at 1 by 1 makes it visible which widgets the helper has resized. The holder ends at
    // 1 by 1 because that was still the label's size when the holder's turn came.
    label->resize(1, 1);
    inner->resize(1, 1);
    page.resize(1, 1);
    page.AdjustChildSizes(&page);
    EXPECT_EQ(label->size(), label->sizeHint());
    // The holder was sized before the label it holds.
    EXPECT_EQ(inner->size(), QSize(1, 1));
}

}  // namespace
