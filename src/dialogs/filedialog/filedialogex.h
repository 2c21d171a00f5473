// The program's open and save file dialog: Qt's own file dialog (never the
// desktop's native one, so that the program can add controls of its own), with
// a filter text in the program's "Name|patterns|" form, the chosen name kept
// apart from what is typed until OK, a Help button that runs the program's help
// command, and the dialog's events as virtual operations for subclasses.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>

class QPushButton;
class QShowEvent;

class CFileDialogEx : public QFileDialog {
  Q_OBJECT
public:
  // Request flags (the values the program's callers have always used).
  enum : unsigned {
    OFN_OVERWRITEPROMPT = 0x00000002,  // save: ask before replacing an existing file
    OFN_HIDEREADONLY = 0x00000004,     // accepted; the dialog has no read-only box
    OFN_SHOWHELP = 0x00000010,         // a Help button
    OFN_ENABLETEMPLATE = 0x00000040,   // the dialog carries an extra area of its own
    OFN_FILEMUSTEXIST = 0x00001000,    // open: only an existing file is accepted
  };
  // Answers of OnShareViolation.
  enum : unsigned { OFN_SHAREWARN = 0, OFN_SHARENOWARN = 1, OFN_SHAREFALLTHROUGH = 2 };
  // DoModal's results.
  enum : int { IDOK = 1, IDCANCEL = 2 };
  // Ids of the standard controls, for SetControlText and for placing controls
  // of an extra area next to them.
  enum : int {
    kOkButton = 1,
    kCancelButton = 2,
    kHelpButton = 1038,
    kFileTypeLabel = 1089,
    kFileNameLabel = 1090,
    kLookInLabel = 1091,
    kFileTypeList = 1136,
    kLookInList = 1137,
    kFileNameCombo = 1148,
    kFileNameEdit = 1152,
  };
  // The application's help command, which the Help button runs.
  static constexpr unsigned kHelpCommand = 57670;

  // `defaultExt` is added to a name typed without extension: a null text adds
  // nothing, an empty one (QStringLiteral("")) the first extension of the type
  // chosen. `filter` is "Name|patterns|Name|patterns|..." (patterns separated
  // by ';'); `filterIndex` counts from 1 (0 is taken as 1). The initial name
  // may carry a folder, which the dialog then opens.
  CFileDialogEx(bool openFileDialog, const QString& defaultExt = QString(),
                const QString& fileName = QString(), unsigned flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                const QString& filter = QString(), int filterIndex = 1, QWidget* parent = nullptr);

  // Runs the dialog: IDOK when a name was chosen, otherwise IDCANCEL (the
  // name stays what it was).
  int DoModal();
  // While the dialog is open and a name is typed, that name's full path;
  // otherwise the last chosen name (at first the initial name).
  QString GetPathName() const;
  // The type chosen last, counted from 1.
  int GetFilterIndex() const;
  unsigned GetFlags() const { return flags_; }
  bool IsOpenDialog() const { return open_; }

  // Sets the text of a standard control (labels, buttons, the name edit).
  void SetControlText(int id, const QString& text);
  // A standard control by id; null when the dialog has none of that id.
  QWidget* StandardControl(int id) const;
  QPushButton* HelpButton() const { return help_; }

  // "Name|patterns|..." as Qt's name filters "Name (patterns)": the name
  // loses a bracketed pattern list of its own, the patterns their ';', and
  // "*.*" becomes "*" (every file). Entries without a name or without
  // patterns are dropped.
  static QStringList FilterList(const QString& filter);

  // What the Help button calls with kHelpCommand (the desktop installs the
  // program's help). Without a handler the button does nothing.
  using HelpHandler = std::function<void(unsigned command)>;
  static void SetHelpHandler(HelpHandler handler);

  // Forgets that a file dialog was shown in this run (tests).
  static void ResetPlacementForTesting();

  void done(int result) override;

protected:
  // The chosen file is locked by another program. OFN_SHAREWARN shows the
  // warning and keeps the dialog open, OFN_SHARENOWARN keeps it open without
  // one, OFN_SHAREFALLTHROUGH accepts the name.
  virtual unsigned OnShareViolation(const QString& path);
  // OK with a valid name; true keeps the dialog open.
  virtual bool OnFileNameOK();
  // The current entry of the file list moved.
  virtual void OnLBSelChangedNotify();
  // The dialog is about to appear for the first time. By default the first
  // file dialog of a run is centred on its parent; later ones keep the place
  // and size the last one had.
  virtual void OnInitDone();
  // The files selected in the list changed.
  virtual void OnFileNameChange();
  // The dialog shows another folder.
  virtual void OnFolderChange();
  // The user chose another file type.
  virtual void OnTypeChange();

  void showEvent(QShowEvent* event) override;

private:
  void OnHelp();
  void CentreOnParent();
  void WidenForDetails();
  void UseExtensionOfType();

  unsigned flags_;
  bool open_;
  bool extensionOfType_;
  QString fileName_;
  QPushButton* help_ = nullptr;
  bool initDone_ = false;
};
