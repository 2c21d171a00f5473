/*
 * Finishes a Windows Media movie behind a modal dialog: a worker thread flushes and closes the
 * file, then an indexer runs over it while a bar shows its progress. Both report from other
 * threads by posting calls to the dialog's thread, where the stage and the failure flags are read
 * and changed. The stage moves from writing to indexing and ends as done or error; Result turns it
 * and the flags into the outcome. The desktop object at the end opens this dialog and the codec
 * options dialog.
 */
#include "output/wmv/encodingprogressdlg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

#include "output/movieformat.h"
#include "output/wmv/sorrelkitbinding.h"
#include "output/wmv/wmvoptionsdialog.h"
#include "stringtable.h"

using namespace wmf;

namespace {

constexpr unsigned IDS_CAPTION = 22608, IDS_CANCEL = 22609;

QString Text(unsigned id) { return QString::fromStdString(LoadResString(id)); }

EncodingProgressDlg::Question g_question;

// With a question function installed, no message box opens. No is the default button, so Enter
// does not abort the indexing.
bool AskUser(QWidget* parent, const QString& text) {
  if (g_question) return g_question(parent, text);
  QMessageBox box(QMessageBox::Question, Text(IDS_CAPTION), text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

// What the worker and the indexer's thread post: it runs on the dialog's thread,
// and only while the dialog still exists (the guard is cleared when it goes).
struct EncodingProgressDlg::Guard {
  // Set, cleared and tested on the dialog's thread, so it needs no lock.
  EncodingProgressDlg* dialog = nullptr;
};

namespace {

// The call is queued on the application object, which outlives the dialog, and the guard is tested
// when the call runs, not when it is posted. Without an application object the call is dropped.
template <class F>
void PostToDialog(const std::shared_ptr<EncodingProgressDlg::Guard>& guard, F call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, [guard, call] {
    if (guard->dialog) call(guard->dialog);
  }, Qt::QueuedConnection);
}

}  // namespace

// The indexer's callback: reference counted on its own, so the indexer's thread
// may hold it past the dialog.
class EncodingProgressDlg::StatusCallback final : public IWMStatusCallback {
public:
  explicit StatusCallback(std::shared_ptr<Guard> guard) : guard_(std::move(guard)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IWMStatusCallback) {
      AddRef();
      *out = static_cast<IWMStatusCallback*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Called on the indexer's thread: it only posts.
  HRESULT OnStatus(WMT_STATUS status, HRESULT result, WMT_ATTR_DATATYPE, BYTE* value, void*) override {
    switch (status) {
      case WMT_INDEX_PROGRESS: {
        DWORD percent = 0;
        if (value) std::memcpy(&percent, value, sizeof percent);
        // Only the low byte counts: 0x0132 would give 0x32, position 50.
        const int position = static_cast<int>(percent & 0xFF);
        PostToDialog(guard_, [position](EncodingProgressDlg* d) { d->progress_->setValue(position); });
        break;
      }
      case WMT_CLOSED: PostToDialog(guard_, [](EncodingProgressDlg* d) { d->IndexingFinished(); }); break;
      // An error only records itself here; the dialog leaves the indexing stage when WMT_CLOSED
      // arrives.
      case WMT_ERROR: PostToDialog(guard_, [result](EncodingProgressDlg* d) { d->IndexingFailed(result); }); break;
      default: break;
    }
    return S_OK;
  }

private:
  ~StatusCallback() = default;
  // Starts at one, the reference the dialog gives up in its destructor. The private destructor
  // leaves Release as the way to delete the object.
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<Guard> guard_;
};

EncodingProgressDlg::EncodingProgressDlg(IWMWriter* writer, std::string fileName, QWidget* parent)
    : BannerDialog(parent), writer_(ComPtr<IWMWriter>::Share(writer)), fileName_(std::move(fileName)) {
  setWindowTitle(Text(IDS_CAPTION));
  guard_ = std::make_shared<Guard>();
  guard_->dialog = this;
  callback_ = new StatusCallback(guard_);
  text_ = new QLabel(Content());
  text_->setProperty("controlId", kText);
  text_->setWordWrap(true);
  progress_ = new QProgressBar(Content());
  progress_->setProperty("controlId", kProgress);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setVisible(false);
  cancel_ = new QPushButton(Text(IDS_CANCEL), Content());
  // Stays disabled until writing has ended, because only indexing can be cancelled.
  cancel_->setEnabled(false);
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, &EncodingProgressDlg::reject);
  auto* layout = new QVBoxLayout(Content());
  layout->addWidget(text_);
  layout->addWidget(progress_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel_);
  layout->addLayout(row);
  setMinimumWidth(360);

  animation_ = new QTimer(this);
  animation_->setInterval(100);
  connect(animation_, &QTimer::timeout, this, [this] { Animate(32); });
  closing_ = new QTimer(this);
  closing_->setSingleShot(true);
  closing_->setInterval(1000);
  connect(closing_, &QTimer::timeout, this, [this] { done(QDialog::Accepted); });
  text_->setText(Text(IDS_WMV_ENCODING));
}

// The guard is cleared first, so calls still queued find no dialog and do nothing. The callback
// itself lives on while the indexer holds a reference.
EncodingProgressDlg::~EncodingProgressDlg() {
  guard_->dialog = nullptr;
  callback_->Release();
  indexer_.reset();
  writer_.reset();
}

bool EncodingProgressDlg::Animating() const { return animation_->isActive(); }

// A failed write outranks everything else. A cancelled run also reaches Stage::Done once the
// indexer closes, so the cancelled flag is needed to tell it from a complete index.
WmvFinishResult EncodingProgressDlg::Result() const {
  if (writingFailed_) return WmvFinishResult::Failed;
  if (stage_ == Stage::Done && !cancelled_) return WmvFinishResult::Indexed;
  return WmvFinishResult::Unindexed;
}

void EncodingProgressDlg::SetQuestionForTesting(Question question) { g_question = std::move(question); }

// The worker may finish before the event loop starts; its report is queued and waits for the loop.
int EncodingProgressDlg::exec() {
  animation_->start();
  StartWorker();
  return QDialog::exec();
}

void EncodingProgressDlg::StartWorker() {
  // The thread holds its own reference of the writer and reaches the dialog only
  // through the guard.
  ComPtr<IWMWriter> writer = writer_;
  std::shared_ptr<Guard> guard = guard_;
  try {
    // Flush and EndWriting run off the dialog's thread so that the animation keeps going. The
    // thread is detached, so nothing here waits for it.
    std::thread([writer, guard] {
      writer->Flush();
      const HRESULT result = writer->EndWriting();
      PostToDialog(guard, [result](EncodingProgressDlg* d) { d->WritingFinished(result); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the file cannot be finished here.
    writingFailed_ = true;
    // Deferred until the event loop runs: calling done before QDialog::exec would not keep the
    // dialog from opening and waiting.
    QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
  }
}

// Turns Cancel into a Close button, which still goes through reject.
void EncodingProgressDlg::ShowError(const QString& text) {
  stage_ = Stage::Error;
  text_->setText(text);
  progress_->setVisible(false);
  animation_->stop();
  cancel_->setText(Text(IDS_WMV_CLOSE));
  cancel_->setEnabled(true);
}

void EncodingProgressDlg::WritingFinished(HRESULT result) {
  if (Failed(result)) {
    // The file could not be closed whole: no index is built on it.
    writingFailed_ = true;
    // No indexing ran, but reject closes an error dialog only when this flag is set.
    indexFailed_ = true;
    ShowError(QString::fromStdString(LoadResString(IDS_MOVIE_ERROR) +
                                     ErrorCodeText(static_cast<std::uint32_t>(result))));
    return;
  }
  stage_ = Stage::Indexing;
  HRESULT hr = sorrelkit::CreateIndexer(indexer_.put());
  if (Succeeded(hr)) {
    progress_->setVisible(true);
    text_->setText(Text(IDS_WMV_INDEXING));
    // Paints the new text at once, before StartIndexing runs on this thread.
    repaint();
    const std::u16string path = WmvText(fileName_);
    hr = indexer_->StartIndexing(path.c_str(), callback_, nullptr);
  }
  cancel_->setEnabled(true);
  if (Failed(hr)) {
    // An indexer that cannot be made or started ends like an indexing error.
    indexer_.reset();
    // Makes the same two calls, in the same order, as an error followed by the indexer's closing
    // report: the first sets the text and flag, the second shows them.
    IndexingFailed(hr);
    IndexingFinished();
  }
}

void EncodingProgressDlg::IndexingFinished() {
  indexer_.reset();
  if (!indexFailed_) {
    stage_ = Stage::Done;
    // The full second passes before the dialog accepts; reject does nothing meanwhile, as the
    // stage is no longer indexing.
    closing_->start();
    return;
  }
  // The label already holds the message IndexingFailed put there, so it is passed back unchanged.
  ShowError(text_->text());
}

void EncodingProgressDlg::IndexingFailed(HRESULT result) {
  text_->setText(QString::fromStdString(
      WithCodeWords(FormatResString(IDS_WMV_INDEX_ERROR, static_cast<unsigned>(result)), static_cast<std::uint32_t>(result))));
  indexFailed_ = true;
}

// Escape and the window's close button also end up here, so the dialog cannot be dismissed while
// the file is being written.
void EncodingProgressDlg::reject() {
  if (indexFailed_ && stage_ == Stage::Error) {
    done(QDialog::Rejected);
    return;
  }
  if (stage_ != Stage::Indexing || !indexer_) return;  // writing: Cancel does nothing
  if (!AskUser(this, Text(IDS_WMV_ABORT))) return;
  // Tested again because queued reports still run while the question is open, and the indexer may
  // have finished and been released by then.
  if (indexer_) {
    cancelled_ = true;
    indexer_->Cancel();
    indexer_.reset();  // the dialog waits for the indexer's closing report
  }
}

// ---------------------------------------------------------------------------

namespace {

class DesktopWindowsMediaUi final : public WindowsMediaUi {
public:
  // The caller's values change only when the user accepts.
  bool ConfigureCodec(std::uint32_t& bitRate, std::uint32_t& bufferWindow, QWidget* parent) override {
    WindowsMediaOptionsDialog dialog(bitRate, bufferWindow, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    bitRate = dialog.BitRate();
    bufferWindow = dialog.BufferWindow();
    return true;
  }
  WmvFinishResult Finish(IWMWriter* writer, const std::string& fileName) override {
    EncodingProgressDlg dialog(writer, fileName, QApplication::activeWindow());
    // The return value of exec is not needed, since Result reads the stage and flags the dialog
    // keeps after closing.
    dialog.exec();
    return dialog.Result();
  }
};

// Static, so the pointer handed to SetWindowsMediaUi stays valid while the program runs.
DesktopWindowsMediaUi g_desktop;

}  // namespace

void InstallWindowsMediaDialogs() { SetWindowsMediaUi(&g_desktop); }
