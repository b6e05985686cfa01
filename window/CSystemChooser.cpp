// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CSystemChooser.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
/** Holds the process's working directory and makes it current again when it
    ends. By descriptor, so a folder renamed or removed meanwhile, or one whose
    path is no text, still comes back. */
class KeptWorkingDirectory
{
public:
    KeptWorkingDirectory() : folder (::open (".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~KeptWorkingDirectory()
    {
        if (folder < 0)
            return;
        [[maybe_unused]] const int changed = ::fchdir (folder);
        ::close (folder);
    }

    KeptWorkingDirectory (const KeptWorkingDirectory&) = delete;
    KeptWorkingDirectory& operator= (const KeptWorkingDirectory&) = delete;

private:
    const int folder;
};
} // namespace

CSystemChooser::CSystemChooser() = default;

CSystemChooser::~CSystemChooser() = default;

bool CSystemChooser::canShowDialogs()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void CSystemChooser::showMessageAsync (const juce::String& title, const juce::String& message)
{
    if (canShowDialogs())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, message);
}

void CSystemChooser::open (const CChooserRequest& request, CChooserAnswer answer)
{
    if (chooser != nullptr || ! canShowDialogs())
    {
        answer (std::nullopt);
        return;
    }

    const auto pattern = request.pattern.isEmpty() ? juce::String ("*") : request.pattern;
    chooser = std::make_unique<juce::FileChooser> (request.title, request.start, pattern, true);
    const int flags = juce::FileBrowserComponent::openMode
                    | (request.folder ? juce::FileBrowserComponent::canSelectDirectories : juce::FileBrowserComponent::canSelectFiles);

    // The zenity chooser changes the working directory to its start folder
    // before it starts zenity there; the host gets its own back right after.
    const KeptWorkingDirectory hostFolder;
    chooser->launchAsync (flags, [this, answer = std::move (answer)] (const juce::FileChooser& finished) {
        const auto chosen = finished.getResult();
        // Closed at the end of this call, so the answer may open the next chooser.
        const std::unique_ptr<juce::FileChooser> done = std::move (chooser);
        answer (chosen == juce::File() ? std::nullopt : std::optional<juce::File> (chosen));
    });
}
