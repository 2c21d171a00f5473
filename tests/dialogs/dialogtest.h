// Shared by the dialog tests: one QApplication for the test program, messages the
// dialogs show collected instead of shown, a temporary folder and registry.
#pragma once

#include <QApplication>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "dialogs/dialogutil.h"
#include "qtapplication.h"
#include "registry/registry.h"

namespace dialogtest {

inline QStringList& Messages() {
  static QStringList messages;
  return messages;
}

inline void Collect(const QString& text) { Messages().push_back(text); }

inline const bool registered = testsupport::RegisterQtApplication([] { SetDialogMessageHook(&Collect); });

// A temporary folder that is also the user's configuration folder (so the registry
// lives there) for the length of a test.
class TempHome {
public:
  TempHome() {
    setenv("XDG_CONFIG_HOME", dir_.path().toUtf8().constData(), 1);
    registry::RegResetForTesting();
    Messages().clear();
  }
  ~TempHome() { registry::RegResetForTesting(); }
  QString Path(const QString& name = QString()) const {
    return name.isEmpty() ? dir_.path() : QDir(dir_.path()).filePath(name);
  }

private:
  QTemporaryDir dir_;
};

}  // namespace dialogtest
