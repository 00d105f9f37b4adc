// MainV's settings: the options, the topmost state and both histories, kept in
// section "TX" of the profile from one run to the next.
#include <QComboBox>

#include <array>
#include <string>

#include "platform/MessageBox.h"
#include "platform/profile/Profile.h"
#include "platform/version/VersionInfo.h"
#include "window/ComboText.h"
#include "window/MainV.h"

namespace {

constexpr const char* kSection = "TX";

// The integer keys in the order both directions handle them.
struct IntKey {
    const char* key;
    int32_t def;
};
constexpr std::array<IntKey, 9> kIntKeys{{{"OPT_I", 1},
                                          {"OPT_S", 1},
                                          {"OPT_V", 0},
                                          {"OPT_C", 1},
                                          {"OPT_L", 0},
                                          {"OPT_H", 0},
                                          {"OPT_N", 0},
                                          {"SUBDIR", 0},
                                          {"ONTOP", 0}}};
// Whole word came later than the others: written after the histories, so the
// keys before it stand where they always stood.
constexpr IntKey kWholeWordKey{"OPT_W", 0};
// Regular expressions came after whole words, and are written after them.
constexpr IntKey kRegexKey{"OPT_R", 0};
// Later still, after it: the ignore-files box and the Exclude history.
constexpr IntKey kIgnoreFilesKey{"IGNORE_FILES", 0};

constexpr int kHistory = 5;

std::string HistoryKey(const char* prefix, int i) {
    return prefix + std::to_string(i);
}

// The design's boxes name no profile failure; these follow their style, with
// the file and the reason on a line of their own.
void ShowProfileProblem(const char* text, const Profile& profile, bool& shown) {
    if (shown) return;
    shown = true;
    tx::os::MessageBox(std::string(text) + "\n" + profile.Path() + ": " + profile.Error(), "Error",
                       tx::os::MB_OK, tx::os::BoxPurpose::Settings);
}

}  // namespace

void MainV::LoadSettings() {
    // One read of the whole file; a profile that cannot be read gives the
    // defaults, and the window starts all the same.
    const Profile profile;
    if (!profile.Error().empty()) {
        ShowProfileProblem("Cannot Load Settings.", profile, m_bProfileProblemShown);
    }
    // Values are taken as read; the exchange and the toggle below give them
    // their effect.
    const std::array<std::atomic<int32_t>*, 8> flags{&OPT_I, &OPT_S, &OPT_V, &OPT_C,
                                                     &OPT_L, &OPT_H, &OPT_N, &SUBDIR};
    for (size_t i = 0; i < flags.size(); ++i) {
        SetFlag(*flags[i], profile.GetProfileInt(kSection, kIntKeys[i].key, kIntKeys[i].def));
    }
    ONTOP = profile.GetProfileInt(kSection, kIntKeys[8].key, kIntKeys[8].def);
    SetFlag(OPT_W, profile.GetProfileInt(kSection, kWholeWordKey.key, kWholeWordKey.def));
    SetFlag(OPT_R, profile.GetProfileInt(kSection, kRegexKey.key, kRegexKey.def));
    IGNORE_FILES =
        profile.GetProfileInt(kSection, kIgnoreFilesKey.key, kIgnoreFilesKey.def) != 0 ? 1 : 0;

    auto loadHistory = [&](QComboBox* combo, const char* prefix, std::string& member) {
        combo->clear();
        for (int i = 0; i < kHistory; ++i) {
            combo->addItem(
                ComboText::FromBytes(profile.GetProfileString(kSection, HistoryKey(prefix, i))));
        }
        member = ComboText::Bytes(combo->itemText(0));
    };
    loadHistory(m_wndDirCombo, "DIR_", m_strDirSpec);
    loadHistory(m_wndSearchCombo, "SEARCH_", m_strSearch);
    loadHistory(m_wndExcludeCombo, "EXCLUDE_", m_strExclude);
    std::string replaceWith;
    loadHistory(m_wndReplaceCombo, "REPLACE_", replaceWith);

    UpdateData(Exchange::Load);

    // Twice: the first flips the stored state and places the window, the
    // second flips it back, so the window ends up as stored and ONTOP as 0/1.
    OnAlwaysOnTop();
    OnAlwaysOnTop();

    const VersionInfo version;
    const QString title = version.m_bValid ? QString::fromStdString(version.FormatFileVersion(3))
                                           : QStringLiteral("?");
    if (m_pDocument != nullptr) m_pDocument->SetTitle(title);

    SetupColumns();
    LoadWindowSettings(profile);
}

void MainV::SaveSettings() {
    UpdateData(Exchange::Save);
    // The file as it stands now, so that other sections written meanwhile are
    // kept, then every key at once in one replace of the whole file.
    Profile profile;
    const std::array<int32_t, 9> values{Flag(OPT_I), Flag(OPT_S),  Flag(OPT_V),
                                        Flag(OPT_C), Flag(OPT_L),  Flag(OPT_H),
                                        Flag(OPT_N), Flag(SUBDIR), ONTOP};
    for (size_t i = 0; i < kIntKeys.size(); ++i) {
        profile.WriteProfileInt(kSection, kIntKeys[i].key, values[i]);
    }
    auto saveHistory = [&](QComboBox* combo, const char* prefix) {
        for (int i = 0; i < kHistory; ++i) {
            // Only a form saved before its first load lacks entries.
            const std::string entry =
                i < combo->count() ? ComboText::Bytes(combo->itemText(i)) : "";
            profile.WriteProfileString(kSection, HistoryKey(prefix, i), entry);
        }
    };
    saveHistory(m_wndDirCombo, "DIR_");
    saveHistory(m_wndSearchCombo, "SEARCH_");
    profile.WriteProfileInt(kSection, kWholeWordKey.key, Flag(OPT_W));
    profile.WriteProfileInt(kSection, kRegexKey.key, Flag(OPT_R));
    profile.WriteProfileInt(kSection, kIgnoreFilesKey.key, IGNORE_FILES);
    saveHistory(m_wndExcludeCombo, "EXCLUDE_");
    saveHistory(m_wndReplaceCombo, "REPLACE_");
    SaveWindowSettings(profile);
    if (!profile.Save()) {
        ShowProfileProblem("Cannot Save Settings.", profile, m_bProfileProblemShown);
    }
}
