/*
 * Reads a folder of HTML pages into memory once and shows them in a window. HelpBook's constructor
 * keeps each page's title, keywords and plain text along with the numbered topics; IndexHtml and
 * SearchHtml later build lists of links from these. CHelpWindow hands that HTML to its browser,
 * while the contents page is loaded from disk by its address. A page changed on disk after
 * construction is therefore searched by its old text until a new window is made.
 */
#include "frame/helpwindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

constexpr char kContents[] = "contents.html";
constexpr char kIndex[] = "index.html";
constexpr char kSearch[] = "search.html";
constexpr char kTopics[] = "topics.txt";

QString Escaped(const QString& text) { return text.toHtmlEscaped(); }

QString TitleOf(const QString& html) {
  // The lazy group stops at the first closing tag. A title broken over several lines is folded to
  // single blanks by simplified().
  static const QRegularExpression title("<title>(.*?)</title>",
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::DotMatchesEverythingOption);
  const auto m = title.match(html);
  return m.hasMatch() ? m.captured(1).simplified() : QString();
}

QStringList KeywordsOf(const QString& html) {
  // Matches only when name stands before content and both values are in double quotes. Without a
  // match captured(1) is empty, and so is the list.
  static const QRegularExpression meta(R"re(<meta\s+name="keywords"\s+content="([^"]*)")re",
                                       QRegularExpression::CaseInsensitiveOption);
  QStringList words;
  for (const QString& w : meta.match(html).captured(1).split(',', Qt::SkipEmptyParts))
    if (!w.trimmed().isEmpty()) words << w.trimmed();
  return words;
}

// The body of a page (everything when it has none).
QString BodyOf(const QString& html) {
  // The group is greedy, so the body runs to the last closing tag.
  static const QRegularExpression body("<body[^>]*>(.*)</body>", QRegularExpression::CaseInsensitiveOption |
                                                                     QRegularExpression::DotMatchesEverythingOption);
  const auto m = body.match(html);
  return m.hasMatch() ? m.captured(1) : html;
}

}  // namespace

HelpBook::HelpBook(const QString& folder) : folder_(folder) {
  QDir dir(folder);
  if (!dir.exists()) return;
  hasContents_ = dir.exists(kContents);
  const QStringList files = dir.entryList({"*.html"}, QDir::Files, QDir::Name);
  for (const QString& file : files) {
    const QString html = ReadFile(file);
    // Going through a text document drops the markup, so a search word can't hit tag names or
    // attributes.
    QTextDocument doc;
    doc.setHtml(BodyOf(html));
    pages_.push_back({file, TitleOf(html), KeywordsOf(html), doc.toPlainText()});
  }
  const QString topics = ReadFile(kTopics);
  for (const QString& raw : topics.split('\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    // "1F4 Frame rate" has its blank at 3, which gives topic 0x1F4 = 500 with the text "Frame
    // rate". A line without a blank or with a number that isn't hex is skipped; for a repeated
    // number the last line counts.
    const qsizetype blank = line.indexOf(' ');
    if (blank <= 0) continue;
    bool ok = false;
    const unsigned topic = line.left(blank).toUInt(&ok, 16);
    if (ok) topics_[topic] = line.mid(blank + 1).trimmed();
  }
}

// Gives an empty string for a file that can't be opened or is larger than 1048576 bytes; callers
// go on with the empty text.
QString HelpBook::ReadFile(const QString& name) const {
  QFile file(QDir(folder_).filePath(name));
  // Help pages are small; anything larger is not one of ours.
  if (!file.open(QIODevice::ReadOnly) || file.size() > (1 << 20)) return {};
  return QString::fromUtf8(file.readAll());
}

QString HelpBook::Caption() const {
  for (const HelpPage& page : pages_)
    if (page.file == kContents) return page.title;
  return {};
}

QString HelpBook::IndexHtml() const {
  // The case-folded key sorts the index and joins "Camera" with "camera"; the spelling met first,
  // in page order, is the one shown.
  QMap<QString, std::pair<QString, std::vector<const HelpPage*>>> entries;  // folded -> (shown, pages)
  for (const HelpPage& page : pages_)
    for (const QString& word : page.keywords) {
      auto& entry = entries[word.toCaseFolded()];
      if (entry.first.isEmpty()) entry.first = word;
      entry.second.push_back(&page);
    }
  QString html = BodyOf(ReadFile(kIndex));
  html += "<dl>";
  for (const auto& [shown, pages] : entries) {
    html += "<dt>" + Escaped(shown) + "</dt>";
    for (const HelpPage* page : pages)
      html += "<dd><a href=\"" + Escaped(page->file) + "\">" + Escaped(page->title) + "</a></dd>";
  }
  html += "</dl>";
  return html;
}

QStringList HelpBook::Find(const QString& query) const {
  const QStringList words = query.simplified().split(' ', Qt::SkipEmptyParts);
  QStringList found;
  // Without this return all_of over no words would be true and every page would match.
  if (words.isEmpty()) return found;
  for (const HelpPage& page : pages_) {
    if (page.file == kIndex || page.file == kSearch) continue;
    // A word counts as a part of a longer one ("cam" finds "camera"), and one word may be in the
    // title while another is in the text.
    const bool all = std::all_of(words.begin(), words.end(), [&](const QString& w) {
      return page.text.contains(w, Qt::CaseInsensitive) || page.title.contains(w, Qt::CaseInsensitive);
    });
    if (all) found << page.file;
  }
  return found;
}

QString HelpBook::SearchHtml(const QString& query) const {
  QString html = BodyOf(ReadFile(kSearch));
  const QStringList found = Find(query);
  if (query.trimmed().isEmpty()) return html;
  html += "<ul>";
  for (const QString& file : found) {
    // The result needs no test against end(): Find returns only names taken from pages_.
    const auto it = std::find_if(pages_.begin(), pages_.end(), [&](const HelpPage& p) { return p.file == file; });
    html += "<li><a href=\"" + Escaped(file) + "\">" + Escaped(it->title) + "</a></li>";
  }
  html += "</ul>";
  return html;
}

QString HelpBook::Topic(unsigned topic) const { return topics_.value(topic); }

CHelpWindow::CHelpWindow(const QString& folder, QWidget* parent) : QWidget(parent, Qt::Window), book_(folder) {
  setObjectName("HelpWindow");
  setWindowTitle(book_.Caption());
  auto* layout = new QVBoxLayout(this);
  search_ = new QLineEdit(this);
  search_->setObjectName("HelpSearch");
  search_->setClearButtonEnabled(true);
  for (const HelpPage& page : book_.Pages())
    if (page.file == kSearch) search_->setPlaceholderText(page.title);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName("HelpBrowser");
  browser_->setSearchPaths({folder});
  browser_->setOpenExternalLinks(true);
  layout->addWidget(search_);
  layout->addWidget(browser_);
  // The search runs again at each change of the text, without waiting for Enter.
  connect(search_, &QLineEdit::textChanged, this, &CHelpWindow::RunSearch);
  resize(640, 480);
}

QString CHelpWindow::DefaultFolder() { return QCoreApplication::applicationDirPath() + "/help"; }

bool CHelpWindow::Show(HelpView view) {
  if (book_.Empty()) return false;
  search_->setVisible(view == HelpView::Search);
  switch (view) {
    case HelpView::Contents:
      browser_->setSource(QUrl::fromLocalFile(QDir(book_.Folder()).filePath(kContents)));
      break;
    case HelpView::Index:
      browser_->setHtml(book_.IndexHtml());
      break;
    case HelpView::Search:
      // Uses the text still in the box, so an earlier search comes back with its results.
      RunSearch();
      break;
  }
  show();
  raise();
  activateWindow();
  if (view == HelpView::Search) search_->setFocus();
  return true;
}

void CHelpWindow::RunSearch() { browser_->setHtml(book_.SearchHtml(search_->text())); }
