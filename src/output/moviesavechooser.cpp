#include "output/moviesavechooser.h"

#include "stringtable.h"

namespace {

// The extension of a filter text such as "AVI File (*.avi)|*.avi|": ".avi".
std::string FilterExtension(unsigned filterId) {
  const std::string& filter = LoadResString(filterId);
  const auto bar = filter.find("|*.");
  if (bar == std::string::npos) return std::string();
  const auto end = filter.find_first_of("|;", bar + 2);
  return filter.substr(bar + 2, end == std::string::npos ? std::string::npos : end - bar - 2);
}

// Without a dialog the proposed path is taken; like a save dialog with its
// filter chosen, a name without extension gets the filter's.
class KeepProposedPath : public MovieSaveChooser {
public:
  bool ChooseMovieFile(std::string& path, unsigned filterId, MovieInfo*, bool&) override {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find('.') == std::string::npos) path += FilterExtension(filterId);
    return true;
  }
};

KeepProposedPath defaultChooser;
MovieSaveChooser* currentChooser = &defaultChooser;

}  // namespace

MovieSaveChooser& AppMovieSaveChooser() { return *currentChooser; }

void SetMovieSaveChooser(MovieSaveChooser* chooser) {
  currentChooser = chooser ? chooser : &defaultChooser;
}
