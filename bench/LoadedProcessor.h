// SPDX-License-Identifier: GPL-3.0-or-later
// A processor as a host has it once its library of one instrument has loaded:
// a settings file of its own names the library, and the load has finished.
#pragma once

#include "processor/CKelvo.h"
#include "tests/support/SettingsFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZubWriter.h"

#include <filesystem>
#include <memory>
#include <string>

namespace benchsupport
{
/** Message thread: writes the instrument into a library in folder and opens a
    processor on it, returning once the instrument is loaded. */
inline std::unique_ptr<CKelvo> openProcessorWith (const testsupport::TempFolder& folder, const testsupport::ZubFile& instrument)
{
    const auto library = folder.file ("library");
    std::filesystem::create_directories (library);
    instrument.write (library + "/a.zub");
    testsupport::writeSettingsFile (folder.file ("settings.xml"), { { testsupport::instrumentsFolderKey, library } });
    auto processor = std::make_unique<CKelvo> (juce::File (folder.file ("settings.xml")));
    while (! processor->isLoadPoolIdle() || processor->getCurrentInstrumentPath().isEmpty())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    return processor;
}
} // namespace benchsupport
