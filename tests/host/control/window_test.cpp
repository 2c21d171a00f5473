/*
 * Drives the control through its CPavonix wrapper, once as a child window whose frames follow its
 * size and once headless, with its settings edited through property pages. Both tests need the
 * application object from App() and the build tree's library registered in a TempRegistry before a
 * control is created. Settings travel from a page through the registry to a second control, which
 * is asked for them through its getters.
 */
#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <QWidget>

#include <functional>

#include "registry/registry.h"

#include "host/control/controlregistration.h"
#include "host/control/pavonix.h"
#include "registry_env.h"

using namespace pavonix;

namespace {

// QApplication keeps references to argc and argv for as long as it lives, so they are static. The
// object is created on the first call and never deleted.
QApplication& App() {
  static int argc = 1;
  static char name[] = "control_window_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(CPavonixWindow, IsAVisible64PixelChildAndFramesFollowItsSize) {
  App();
  TempRegistry registry;
  ASSERT_TRUE(UseBuildTreeControl(REELWRIGHT_BIN_DIR));
  QWidget view;
  view.resize(400, 300);
  CPavonix control;
  std::string error;
  ASSERT_TRUE(control.Create(&view, &error)) << error;
  QWidget* w = control.Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->parentWidget(), &view);
  EXPECT_EQ(w->objectName(), "Pavonix");
  EXPECT_EQ(w->size(), QSize(64, 64));
  // The view itself is never shown, so isVisible would be false; isVisibleTo asks whether the
  // child would appear if the view did.
  EXPECT_TRUE(w->isVisibleTo(&view));

  auto target = control.Service<IRenderTarget>(iid::RenderTarget);
  ASSERT_TRUE(target);
  QWidget* fromTarget = nullptr;
  target->GetWindow(&fromTarget);
  EXPECT_EQ(fromTarget, w);

  // The view keeps the control at the movie size; the frame follows exactly.
  for (QSize size : {QSize(320, 240), QSize(401, 300)}) {
    // The second size is odd and one pixel wider than the view. Its stride must be exactly 401 * 4
    // = 1604 bytes, with no padding at the end of a row.
    w->setGeometry(0, 0, size.width(), size.height());
    control.Refresh();
    const std::uint8_t* bits = nullptr;
    int stride = 0, width = 0, height = 0, bpp = 0;
    ASSERT_EQ(target->GetFrame(&bits, &stride, &width, &height, &bpp), hr::S_OK);
    EXPECT_EQ(QSize(width, height), size);
    EXPECT_EQ(stride, width * 4);
  }

  target.reset();  // the last reference other than the wrapper's
  control.Destroy();
  EXPECT_EQ(view.findChild<QWidget*>("Pavonix"), nullptr) << "the window goes with the control";
}

// The program's Options sheet shows the control's pages; what the user applies there
// is what the next control (the next run of the program) starts with.
TEST(CPavonixSettings, PageValuesSurviveANewControlUnderTheProgramsKey) {
  App();
  TempRegistry registry;
  ASSERT_TRUE(UseBuildTreeControl(REELWRIGHT_BIN_DIR));
  // Takes a page through its life in a property sheet's order: bind it to the control, activate it
  // in a parent, edit, apply. A failed ASSERT leaves only this lambda, not the test.
  auto applyPage = [](CPavonix& control, ClassId cls, const std::function<void(QWidget*)>& edit) {
    void* p = nullptr;
    ASSERT_TRUE(control.Factory());
    ASSERT_EQ(control.Factory()(cls, &p), hr::S_OK);
    // Attach takes over the reference the factory handed out, without adding another.
    auto page = ComPtr<IPropertyPage>::Attach(static_cast<IPropertyPage*>(p));
    IUnknown* objects[] = {control.Control()};
    ASSERT_EQ(page->SetObjects(1, objects), hr::S_OK);
    QWidget sheet;
    ASSERT_EQ(page->Activate(&sheet), hr::S_OK);
    QWidget* w = nullptr;
    page->GetWindow(&w);
    edit(w);
    ASSERT_EQ(page->Apply(), hr::S_OK);
  };
  {
    // This control is gone before the registry is reread, so the second one can't get the values
    // from it.
    CPavonix control;
    ASSERT_TRUE(control.CreateHeadless());
    applyPage(control, ClassId::RendererPage, [](QWidget* w) { w->findChild<QSpinBox*>("pacing")->setValue(25); });
    applyPage(control, ClassId::BrowserPage, [](QWidget* w) {
      w->findChild<QCheckBox*>("hidden")->setChecked(true);
      w->findChild<QCheckBox*>("collision")->setChecked(false);
    });
  }
  // The program's own copy of the registry sees them below its application key.
  registry::RegResetForTesting();
  registry::HKEY key = nullptr;
  // Only the key's existence is checked here; its values are checked through the next control.
  ASSERT_EQ(registry::RegOpenKeyEx(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright\\Pavonix", 0,
                                   registry::KEY_READ, &key),
            registry::ERROR_SUCCESS);
  registry::RegCloseKey(key);

  CPavonix next;
  ASSERT_TRUE(next.CreateHeadless());
  // The call's own result is not looked at, but a call that left pacing untouched would leave 0
  // and fail the comparison.
  short pacing = 0;
  next.Control()->GetFramePacing(&pacing);
  EXPECT_EQ(pacing, 25);
  EXPECT_TRUE(next.GetShowHiddenViewpoints());
  EXPECT_FALSE(next.GetCollision());
}

}  // namespace
