#include <QContextMenuEvent>
#include <QDialog>
#include <QTest>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialogs/controlhelp.h"
#include "dialogs/dialogutil.h"
#include "dialogtest.h"

TEST(ControlHelp, TopicsOfControls) {
  QDialog dialog;
  auto* group = new QGroupBox("Options", &dialog);
  SetControlId(group, 1200);
  auto* rate = new QLineEdit(&dialog);
  SetControlId(rate, 1004);
  auto* rateLabel = new QLabel("&Frame rate:", &dialog);
  rateLabel->setBuddy(rate);
  auto* loose = new QLabel("frames per second", &dialog);
  auto* browse = new QPushButton("Browse", &dialog);
  SetControlId(browse, 1007);
  auto* outside = new QPushButton("x", &dialog);
  SetControlId(outside, 2000);

  EXPECT_EQ(ControlHelpTopic(group), 0x5000u);
  EXPECT_EQ(ControlHelpTopic(rate), 0x50000u + 1004);
  EXPECT_EQ(ControlHelpTopic(rateLabel), 0x50000u + 1004);
  EXPECT_EQ(ControlHelpTopic(browse), 0x50000u + 1007);
  EXPECT_EQ(ControlHelpTopic(outside), 0u);
  EXPECT_EQ(ControlHelpTopic(nullptr), 0u);
  // A label without buddy passes to the next control in tab order.
  EXPECT_EQ(ControlHelpTopic(loose), 0x50000u + 1007);

  std::vector<std::pair<unsigned, HelpCommand>> shown;
  SetHelpTopicViewer([&](unsigned topic, HelpCommand command, QWidget*, QPoint) {
    shown.emplace_back(topic, command);
    return true;
  });
  // A right click on the dialog itself takes the child under the pointer.
  dialog.resize(300, 200);
  rate->setGeometry(10, 10, 100, 20);
  browse->setGeometry(10, 50, 100, 20);
  group->setGeometry(150, 10, 100, 100);
  outside->setGeometry(150, 150, 100, 20);
  dialog.show();
  EXPECT_TRUE(ShowControlHelp(&dialog, &dialog, HelpCommand::WhatsThis, dialog.mapToGlobal(QPoint(20, 55))));
  EXPECT_TRUE(ShowControlHelp(&dialog, rate, HelpCommand::Popup, QPoint()));
  EXPECT_TRUE(ShowControlHelp(&dialog, &dialog, HelpCommand::WhatsThis, dialog.mapToGlobal(QPoint(160, 50))));
  EXPECT_FALSE(ShowControlHelp(&dialog, outside, HelpCommand::Popup, QPoint()));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], std::make_pair(0x50000u + 1007, HelpCommand::WhatsThis));
  EXPECT_EQ(shown[1], std::make_pair(0x50000u + 1004, HelpCommand::Popup));
  EXPECT_EQ(shown[2], std::make_pair(0x5000u, HelpCommand::WhatsThis));
  // Without a viewer nothing is shown and the event takes its default course.
  SetHelpTopicViewer(nullptr);
  EXPECT_FALSE(ShowControlHelp(&dialog, rate, HelpCommand::Popup, QPoint()));
}

TEST(ControlHelp, F1AndRightClickReachTheViewer) {
  QDialog dialog;
  auto* rate = new QLineEdit(&dialog);
  SetControlId(rate, 1004);
  rate->setGeometry(10, 10, 100, 20);
  auto* plain = new QPushButton("x", &dialog);
  SetControlId(plain, 3000);
  plain->setGeometry(10, 50, 100, 20);
  InstallControlHelp(&dialog);
  std::vector<std::pair<unsigned, HelpCommand>> shown;
  SetHelpTopicViewer([&](unsigned topic, HelpCommand command, QWidget*, QPoint) {
    shown.emplace_back(topic, command);
    return true;
  });
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  rate->setFocus();
  QTest::keyClick(rate, Qt::Key_F1);
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), rate->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(rate, &click);
  // A control without a topic: nothing shown.
  QContextMenuEvent other(QContextMenuEvent::Mouse, QPoint(5, 5), plain->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(plain, &other);
  SetHelpTopicViewer(nullptr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], std::make_pair(0x50000u + 1004, HelpCommand::Popup));
  EXPECT_EQ(shown[1], std::make_pair(0x50000u + 1004, HelpCommand::WhatsThis));
}
