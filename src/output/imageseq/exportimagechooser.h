// How Export Image asks the user for the image file. The desktop installs a
// chooser that shows the Export Image save dialog (file types from the export
// format's entries, a Settings button, the chosen type becoming the current
// entry); without one the proposed path is taken with the current entry's
// extension added when the name has none.
#pragma once

#include <string>

class MovieFormat;

class ExportImageChooser {
public:
  virtual ~ExportImageChooser() = default;
  // `path` in: the proposed path; out: the chosen file. The chooser may make
  // another of `exportFormat`'s entries current. False on cancel (nothing
  // changed).
  virtual bool ChooseExportFile(std::string& path, MovieFormat& exportFormat) = 0;
};

ExportImageChooser& AppExportImageChooser();
void SetExportImageChooser(ExportImageChooser* chooser);  // nullptr restores the default
