// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/SettingsFiles.h"

#include <filesystem>
#include <fstream>

namespace testsupport
{
namespace
{
// Escapes the four characters that matter inside a double-quoted attribute; apostrophes pass
// through because values are always quoted with a double quote.
std::string xmlEscaped (const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}
} // namespace

// Binary mode writes each "\n" as it is; an existing file is replaced, and pairs are written in
// the order given, duplicate keys included.
void writeSettingsFile (const std::string& path, const std::vector<std::pair<std::string, std::string>>& values)
{
    std::ofstream out (path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    for (const auto& [key, value] : values)
        out << "  <VALUE name=\"" << xmlEscaped (key) << "\" val=\"" << xmlEscaped (value) << "\"/>\n";
    out << "</PROPERTIES>\n";
}

void writeHomeSettings (const std::string& home, const std::string& folderList)
{
    // The folder and file names the plug-in gives the framework for its settings.
    const auto folder = home + "/Tolvek Sampler Player";
    // Makes the folder and any missing parents; an existing folder is left as it is.
    std::filesystem::create_directories (folder);
    writeSettingsFile (folder + "/pluginsettings.xml", { { instrumentsFolderKey, folderList } });
}
} // namespace testsupport
