// EncodingProgressDlg: finishes a Windows Media movie behind a banner dialog.
// A worker thread flushes the writer and closes the file; then the indexer
// builds the seek index on a thread of its own and reports its progress, and
// the dialog closes itself one second after the index is complete. Cancel is
// disabled while writing, asks before stopping the indexer, and becomes
// "Close" after an error.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "dialogs/banner/bannerdialog.h"
#include "output/wmv/wmvui.h"
#include "wmf/wmsdk.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class EncodingProgressDlg : public BannerDialog {
  Q_OBJECT
public:
  enum class Stage { Writing, Indexing, Done, Error };

  EncodingProgressDlg(wmf::IWMWriter* writer, std::string fileName, QWidget* parent = nullptr);
  ~EncodingProgressDlg() override;

  // Runs the dialog modally: Accepted when the index was built (or indexing was
  // stopped on request), Rejected when the user closes it after an error.
  int exec() override;
  // Escape, the close box and Cancel.
  void reject() override;

  Stage CurrentStage() const { return stage_; }
  WmvFinishResult Result() const;

  QLabel* TextLabel() const { return text_; }
  QProgressBar* Progress() const { return progress_; }
  QPushButton* CancelButton() const { return cancel_; }
  bool Animating() const;

  // The three stages as the worker and the indexer report them (posted to the
  // dialog's thread).
  void WritingFinished(wmf::HRESULT result);
  void IndexingFinished();
  void IndexingFailed(wmf::HRESULT result);

  // The question before stopping the indexer; tests answer it themselves.
  using Question = std::function<bool(QWidget* parent, const QString& text)>;
  static void SetQuestionForTesting(Question question);

  static constexpr int kText = 1081, kProgress = 1059;

  struct Guard;

private:
  class StatusCallback;
  void StartWorker();
  void ShowError(const QString& text);

  wmf::ComPtr<wmf::IWMWriter> writer_;
  std::string fileName_;
  wmf::ComPtr<wmf::IWMIndexer> indexer_;
  std::shared_ptr<Guard> guard_;
  StatusCallback* callback_ = nullptr;
  bool indexFailed_ = false;
  bool writingFailed_ = false;
  bool cancelled_ = false;
  Stage stage_ = Stage::Writing;
  QLabel* text_;
  QProgressBar* progress_;
  QPushButton* cancel_;
  QTimer* animation_;
  QTimer* closing_;
};

// Installs the Windows Media Options dialog and EncodingProgressDlg as the
// writer's user interface (desktop start-up).
void InstallWindowsMediaDialogs();
