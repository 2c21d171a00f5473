// The program's help: HTML pages in the "help" folder beside the program, shown in a
// window of their own with the contents, a keyword index and a full-text search, and
// the short topics of dialog controls shown as pop-ups.
//
// The folder holds:
//   contents.html  the table of contents (its <title> is the window's caption)
//   index.html     the head of the keyword index; the keywords come from the
//                  <meta name="keywords" content="a, b"> of every page
//   search.html    what the search shows before anything is typed
//   topics.txt     one control topic a line: the topic number in hex, a blank, the
//                  topic's text (HTML); lines starting with "#" are comments
//   *.html         the pages
#pragma once

#include <QMap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

class QLineEdit;
class QTextBrowser;

enum class HelpView { Contents, Index, Search };

// One page of the help folder.
struct HelpPage {
  QString file;  // name inside the folder
  QString title;
  QStringList keywords;
  QString text;  // plain text, for the search
};

class HelpBook {
 public:
  // Reads the pages of `folder`. Empty() when it has no contents page.
  explicit HelpBook(const QString& folder);
  bool Empty() const { return !hasContents_; }
  const QString& Folder() const { return folder_; }
  const std::vector<HelpPage>& Pages() const { return pages_; }
  QString Caption() const;

  // The index: index.html's head, then every keyword (sorted, case-insensitive) with
  // links to the pages that carry it.
  QString IndexHtml() const;
  // The pages that hold every word of `query` (case-insensitive), as a list of links;
  // search.html's text for an empty query.
  QString SearchHtml(const QString& query) const;
  // The pages (file names) that hold every word of `query`, in page order.
  QStringList Find(const QString& query) const;
  // The text of a control topic; empty when the book has none for it.
  QString Topic(unsigned topic) const;

 private:
  QString ReadFile(const QString& name) const;

  QString folder_;
  bool hasContents_ = false;
  std::vector<HelpPage> pages_;
  QMap<unsigned, QString> topics_;
};

class CHelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit CHelpWindow(const QString& folder, QWidget* parent = nullptr);

  // The folder beside the program.
  static QString DefaultFolder();

  // Shows the window at the contents, the index or the search. False (and nothing
  // shown) when the folder has no help.
  bool Show(HelpView view);
  const HelpBook& Book() const { return book_; }
  QTextBrowser* Browser() const { return browser_; }
  QLineEdit* SearchBox() const { return search_; }

 private:
  void RunSearch();

  HelpBook book_;
  QTextBrowser* browser_ = nullptr;
  QLineEdit* search_ = nullptr;
};
