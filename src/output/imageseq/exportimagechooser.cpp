#include "output/imageseq/exportimagechooser.h"

#include "output/imageseq/imageencoder.h"
#include "output/movieformat.h"

namespace {

// Without a dialog the proposed path is taken; like a save dialog with the
// current type chosen, a name without extension gets that type's.
class KeepProposedExportPath : public ExportImageChooser {
public:
  bool ChooseExportFile(std::string& path, MovieFormat& exportFormat) override {
    FormatOptions* entry = exportFormat.GetCurrent();
    if (!entry) return true;
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find('.') != std::string::npos) return true;
    if (EncoderHandle handle = entry->AcquireEncoder()) {
      path += "." + static_cast<ImageEncoder*>(handle)->GetExtension();
      entry->ReleaseEncoder(handle);
    }
    return true;
  }
};

KeepProposedExportPath defaultChooser;
ExportImageChooser* currentChooser = &defaultChooser;

}  // namespace

ExportImageChooser& AppExportImageChooser() { return *currentChooser; }

void SetExportImageChooser(ExportImageChooser* chooser) {
  currentChooser = chooser ? chooser : &defaultChooser;
}
