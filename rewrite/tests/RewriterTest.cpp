/*
 * Runs replace and undo on real files in temporary trees and compares what is left on disk with
 * texts known beforehand. Most tests write files, take their plans, open a store and begin a
 * replace in it, call RunReplace and read the files back; undo and recovery then open the store
 * directory anew, which works only once the earlier holder is gone. Plans are taken before a test
 * alters a file, because the size, time and row text in them are what the rewriter compares.
 * Failures come from FileSystem subclasses that override single disk calls, from killing a forked
 * child, and from a child that gives up its rights.
 */
#include "rewrite/Rewriter.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "RewriteTestSupport.h"

namespace tx::rewrite::test {
namespace {

// A store that would not open leaves the same zero totals as a run that replaced nothing, so
// opened has to be checked before the totals mean anything.
struct Outcome {
    ReplaceRun run;
    bool opened = false;
};

// Plans each path as it is at the time of the call, so a test that changes files between search
// and replace cannot use this and builds its plans itself. The store is a local, so its directory
// is free for another store once this returns.
Outcome ReplaceIn(Tree& tree, const std::vector<std::string>& paths, const Replacer& r,
                  FileSystem& fs = FileSystem::Real(), int threads = 2) {
    std::vector<FilePlan> plans;
    for (const auto& p : paths) plans.push_back(PlanFor(p, r));
    ReplaceStore store(tree.storeDir);
    int error = 0;
    Outcome out;
    out.opened = store.Open(error) && store.Begin(error);
    if (!out.opened) return out;
    std::atomic<bool> cancel{false};
    out.run = RunReplace(plans, r, store, fs, threads, cancel, {});
    return out;
}

struct Case {
    const char* name;
    std::string content;
    std::string find;
    std::string with;
    CaseFold fold;
    Words words;
    std::string expected;
    int64_t occurrences;
};

// What a replace makes of a file, against the text written out by hand:
// every byte outside the occurrences stays.
TEST(Rewriter, ReplacesEveryOccurrenceOfTheCheckedLinesAndKeepsEveryOtherByte) {
    using std::string_literals::operator""s;
    // In "aaaaa" the matches of "aa" start at 0 and 2, each search going on after the last match,
    // and the fifth "a" stays: "bba", 2 occurrences. In "aab ab" the "ab" at offset 1 follows a
    // letter and fails as a whole word, yet the search must go on to the one at offset 4. An
    // underscore counts as part of a word and a full stop does not, so "_foo" stays and "foo."
    // changes. The s suffix keeps the bytes after a NUL, which a plain literal would lose on
    // conversion to a string.
    const Case cases[] = {
        {"lf", "a foo b\nno\nfoo\n", "foo", "BAR", CaseFold::No, Words::Any, "a BAR b\nno\nBAR\n",
         2},
        {"crlf", "foo\r\nx\r\nfoofoo\r\n", "foo", "q", CaseFold::No, Words::Any, "q\r\nx\r\nqq\r\n",
         3},
        {"no final lf", "x\nend foo", "foo", "bar", CaseFold::No, Words::Any, "x\nend bar", 1},
        {"line start and end", "foo mid foo\n", "foo", "", CaseFold::No, Words::Any, " mid \n", 2},
        {"nul bytes", "a\0foo\0b\n\0\0\n"s, "foo", "X", CaseFold::No, Words::Any,
         "a\0X\0b\n\0\0\n"s, 1},
        {"bom",
         "\xEF\xBB\xBF"
         "foo\n",
         "foo", "bar", CaseFold::No, Words::Any,
         "\xEF\xBB\xBF"
         "bar\n",
         1},
        {"overlapping candidates", "aaaaa\n", "aa", "b", CaseFold::No, Words::Any, "bba\n", 2},
        {"ignore case", "Foo fOO foo\n", "FOO", "x", CaseFold::Yes, Words::Any, "x x x\n", 3},
        {"case kept", "Foo foo\n", "foo", "x", CaseFold::No, Words::Any, "Foo x\n", 1},
        {"whole word", "foo foobar _foo foo.\n", "foo", "X", CaseFold::No, Words::Whole,
         "X foobar _foo X.\n", 2},
        {"whole word inside a failed candidate", "aab ab\n", "ab", "X", CaseFold::No, Words::Whole,
         "aab X\n", 1},
        {"longer replacement", "ab\nab", "b", "bbbb", CaseFold::No, Words::Any, "abbbb\nabbbb", 2},
        {"latin-1 bytes", "caf\xE9 foo\n", "foo", "\xE9t\xE9", CaseFold::No, Words::Any,
         "caf\xE9 \xE9t\xE9\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree, so no store or undo record of the case before it is there.
        Tree tree;
        const std::string path = tree.Write("f", c.content);
        const FixedReplacer r(c.find, c.with, c.fold, c.words);
        const Outcome out = ReplaceIn(tree, {path}, r);
        ASSERT_TRUE(out.opened);
        EXPECT_EQ(out.run.totals.occurrences, c.occurrences);
        EXPECT_EQ(out.run.totals.files, 1);
        EXPECT_EQ(Slurp(path), c.expected);
    }
}

TEST(Rewriter, OnlyTheCheckedLinesChange) {
    Tree tree;
    const std::string path = tree.Write("f", "foo 1\nfoo 2\nfoo 3\n");
    const FixedReplacer r("foo", "bar", CaseFold::No, Words::Any);
    FilePlan plan = PlanFor(path, r);
    plan.lines.erase(plan.lines.begin() + 1);
    ReplaceStore store(tree.storeDir);
    int error = 0;
    ASSERT_TRUE(store.Open(error) && store.Begin(error));
    std::atomic<bool> cancel{false};
    const ReplaceRun run = RunReplace({plan}, r, store, FileSystem::Real(), 1, cancel, {});
    EXPECT_EQ(run.totals.occurrences, 2);
    EXPECT_EQ(Slurp(path), "bar 1\nfoo 2\nbar 3\n");
}

// A file touched after the search is left alone, also when its size and time
// were put back: the line itself no longer is what the row showed.
TEST(Rewriter, FileChangedSinceTheSearchIsLeftAlone) {
    Tree tree;
    const FixedReplacer r("foo", "bar", CaseFold::No, Words::Any);
    const std::string grown = tree.Write("grown", "foo\n");
    const std::string same = tree.Write("same", "foo\nxyz\n");
    const std::string gone = tree.Write("gone", "a\nfoo\n");
    const std::string other = tree.Write("other", "foo\n");
    std::vector<FilePlan> plans{PlanFor(grown, r), PlanFor(same, r), PlanFor(gone, r),
                                PlanFor(other, r)};
    // The file grows from 4 to 8 bytes, so its size alone tells it from the planned one.
    tree.Write("grown", "foo\nfoo\n");
    struct stat st {};
    ::stat(same.c_str(), &st);
    // Both texts are 8 bytes long. Once the old time is back, size and time agree with the plan,
    // and only the comparison of "fox" with the row's "foo" can stop the write.
    tree.Write("same", "fox\nxyz\n");
    // The times were read before the rewrite and go back with their nanoseconds, since the plan's
    // key holds the modification time to that precision.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, same.c_str(), times, 0), 0);
    ::stat(gone.c_str(), &st);
    tree.Write("gone", "afoo\n\n");  // same size: the occurrence moved to line 1
    const timespec times2[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, gone.c_str(), times2, 0), 0);

    ReplaceStore store(tree.storeDir);
    int error = 0;
    ASSERT_TRUE(store.Open(error) && store.Begin(error));
    std::atomic<bool> cancel{false};
    const ReplaceRun run = RunReplace(plans, r, store, FileSystem::Real(), 1, cancel, {});
    EXPECT_EQ(run.totals.files, 1);
    // All three count as changed, not as failed, and the untouched fourth file is still replaced
    // after them.
    EXPECT_EQ(run.totals.changed, 3);
    ASSERT_EQ(run.skipped.size(), 3u);
    for (const FileResult& s : run.skipped) EXPECT_EQ(s.outcome, FileOutcome::Changed) << s.path;
    EXPECT_EQ(Slurp(grown), "foo\nfoo\n");
    EXPECT_EQ(Slurp(same), "fox\nxyz\n");
    EXPECT_EQ(Slurp(gone), "afoo\n\n");
    EXPECT_EQ(Slurp(other), "bar\n");
}

TEST(Rewriter, HardLinkedFileIsWrittenInPlaceAndLinkTargetReplaced) {
    Tree tree;
    const FixedReplacer r("foo", "bar", CaseFold::No, Words::Any);
    const std::string a = tree.Write("a", "foo\n");
    const std::string b = tree.Root() + "/b";
    // Two names for one inode: renaming a new file over "a" would leave "b" with the old text and
    // part the two.
    ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
    struct stat before {};
    ::stat(a.c_str(), &before);
    const std::string target = tree.Write("target", "x foo\n");
    const std::string link = tree.Root() + "/link";
    ASSERT_EQ(::symlink("target", link.c_str()), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // Another user's file keeps its owner where we may give it (as root).
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    // Not every file system takes user attributes; where this one does not, the check on them
    // below is left out.
    const bool xattrs = ::setxattr(target.c_str(), "user.tx", "v", 1, 0) == 0;

    const Outcome out = ReplaceIn(tree, {a, link}, r);
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(out.run.totals.files, 2);
    struct stat after {};
    ::stat(a.c_str(), &after);
    // The same inode with both links still on it shows that the file was written in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(Slurp(b), "bar\n");

    // lstat looks at the link itself. A rename over the path given, instead of over its target,
    // would have left a regular file here.
    struct stat l {};
    ASSERT_EQ(::lstat(link.c_str(), &l), 0);
    EXPECT_TRUE(S_ISLNK(l.st_mode));
    EXPECT_EQ(Slurp(target), "x bar\n");
    struct stat t {};
    ::stat(target.c_str(), &t);
    EXPECT_EQ(t.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(t.st_uid, 65534u);
        EXPECT_EQ(t.st_gid, 65534u);
    }
    if (xattrs) {
        char v[4] = {};
        EXPECT_EQ(::getxattr(target.c_str(), "user.tx", v, sizeof v), 1);
        EXPECT_EQ(v[0], 'v');
    }
    EXPECT_TRUE(NamesWith(tree.Root(), ".trawlex-").empty());
}

// A disk under `root` with `budget` bytes free: a write that needs more new
// room fails with "no space" part way, while bytes written over a file's
// existing ones take none, as blocks already held.
class FullDisk : public FileSystem {
  public:
    FullDisk(std::string root, size_t budget) : m_root(std::move(root)), m_budget(budget) {}
    int WriteAt(int fd, const char* data, size_t len, uint64_t at) override {
        char path[4096] = {};
        // Finds the file behind the descriptor through /proc, so that only writes in the tree use
        // up the budget. The kept originals and the journal live outside the root and are written
        // without limit.
        if (::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1) <
                0 ||
            std::string_view(path).substr(0, m_root.size()) != m_root) {
            return FileSystem::WriteAt(fd, data, len, at);
        }
        struct stat st {};
        ::fstat(fd, &st);
        const uint64_t held = static_cast<uint64_t>(st.st_size);
        // Only bytes past the present end of the file count as new. With 100 bytes held, a write
        // of 50 at offset 80 ends at 130 and takes 30; one that ends within the 100 takes none,
        // which is what lets an original be written back on a full disk.
        const size_t fresh =
            at + len > held ? static_cast<size_t>(at + len - std::max(held, at)) : 0;
        if (fresh > m_budget) {
            // Writes the part that still fits: of those 50 bytes with 30 fresh and a budget of 10,
            // it is 50 - 30 + 10 = 30, the 20 over old bytes and 10 new ones. The file is then
            // really left half written, and the budget of 0 makes each later write that needs room
            // fail too.
            const size_t part = len - fresh + m_budget;
            m_budget = 0;
            FileSystem::WriteAt(fd, data, part, at);
            return -ENOSPC;
        }
        m_budget -= fresh;
        return FileSystem::WriteAt(fd, data, len, at);
    }

  private:
    std::string m_root;
    size_t m_budget;
};

TEST(Rewriter, WriteFailureLeavesTheFileAsItWasAndGoesOn) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "in place" : "by rename");
        Tree tree;
        const FixedReplacer r("foo", "a much longer text", CaseFold::No, Words::Any);
        std::vector<std::string> paths;
        std::string big;
        for (int i = 0; i < 500; ++i) big += "line foo " + std::to_string(i) + "\n";
        for (int i = 0; i < 3; ++i) paths.push_back(tree.Write("f" + std::to_string(i), big));
        if (linked) {
            ASSERT_EQ(::link(paths[1].c_str(), (tree.Root() + "/other").c_str()), 0);
        }
        // Room for the first file's new content and half the second's new bytes.
        const size_t newSize = big.size() + 500 * 15;
        // Each file grows by 500 * 15 = 7500 bytes, from 6390 to 13890, as 18 characters take the
        // place of 3. By rename the second file needs 13890 bytes and finds 6945; in place it
        // needs only the 7500 of growth and finds 3750. Both ways nothing is left for the third.
        FullDisk disk(tree.Root(), newSize + (linked ? (newSize - big.size()) / 2 : newSize / 2));
        // One worker, because the budget is worked out for the files being written in order, and
        // because FullDisk counts it without a lock.
        const Outcome out = ReplaceIn(tree, paths, r, disk, 1);
        ASSERT_TRUE(out.opened);
        EXPECT_EQ(out.run.totals.files, 1);
        EXPECT_EQ(out.run.totals.failed, 2);
        for (const FileResult& s : out.run.skipped) EXPECT_FALSE(s.reason.empty());
        EXPECT_EQ(Slurp(paths[0]).size(), newSize);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts.
        EXPECT_TRUE(Slurp(paths[1]) == big);
        EXPECT_TRUE(Slurp(paths[2]) == big);
        EXPECT_TRUE(NamesWith(tree.Root(), ".trawlex-").empty());
    }
}

TEST(Rewriter, UndoPutsEveryFileBackAndAsksBeforeOverwritingAChangedOne) {
    Tree tree;
    const FixedReplacer r("foo", "bar", CaseFold::No, Words::Any);
    const std::string a = tree.Write("a", "foo\r\nfoo");
    // The length is given because the text starts with a NUL, at which a plain literal would end.
    const std::string b = tree.Write("b", std::string("\0foo\n", 5));
    const std::string c = tree.Write("c", "foo\n");
    // The second name makes "b" a file written in place, so undo is tried on both ways of writing.
    ASSERT_EQ(::link(b.c_str(), (tree.Root() + "/b2").c_str()), 0);
    const std::string before[] = {Slurp(a), Slurp(b), Slurp(c)};
    ASSERT_EQ(ReplaceIn(tree, {a, b, c}, r).run.totals.files, 3);
    // Edited after the replace, so its content is neither the original nor what the replace left,
    // and undo has to ask about it.
    tree.Write("c", "edited\n");

    ReplaceStore store(tree.storeDir);
    int error = 0;
    // There is no Begin here, as that starts a new replace, while undo works on the last one.
    ASSERT_TRUE(store.Open(error));
    std::vector<std::string> asked;
    UndoRun undo = RunUndo(store, FileSystem::Real(),
                           [&](const std::string& p) {
                               asked.push_back(p);
                               return false;
                           },
                           {});
    // "a" and "b" go back without a question; "c" is the one file asked about, and the refusal
    // leaves it as edited.
    EXPECT_EQ(undo.restored, 2);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(ContentHash(Slurp(a)), ContentHash(before[0]));
    EXPECT_EQ(ContentHash(Slurp(b)), ContentHash(before[1]));
    EXPECT_EQ(Slurp(tree.Root() + "/b2"), before[1]);
    EXPECT_EQ(Slurp(c), "edited\n");
    // The changed file keeps the undo; asked again and allowed, it goes back.
    ASSERT_TRUE(store.HasUndo());
    undo = RunUndo(store, FileSystem::Real(), [](const std::string&) { return true; }, {});
    // Only "c" was still to be put back. With it every file is restored, so the undo is used up.
    EXPECT_EQ(undo.restored, 1);
    EXPECT_EQ(Slurp(c), before[2]);
    EXPECT_FALSE(store.HasUndo());
}

TEST(ReplaceStore, NextStartPutsBackAnUnfinishedInPlaceWriteAndRemovesTemporaries) {
    Tree tree;
    const std::string f = tree.Write("f", "the original\n");
    const std::string temp = tree.Write(".f.trawlex-1-1", "half");
    {
        // The block ends with both journal entries unfinished, as a killed program would leave
        // them, and its end releases the store so that the next one can open it.
        ReplaceStore store(tree.storeDir);
        int error = 0;
        ASSERT_TRUE(store.Open(error) && store.Begin(error));
        std::string kept, record;
        // The steps follow the order an in-place write depends on: the original is kept, the
        // journal then ties the file to that copy, and only after this is the file overwritten.
        // Journalled later, a half-written file could not be traced to its original.
        ASSERT_EQ(store.Keep("the original\n", kept), 0);
        ASSERT_EQ(store.JournalInPlace(f, kept, record), 0);
        ASSERT_EQ(store.JournalTemps({temp}, record), 0);
        tree.Write("f", "the new cont");  // killed here
        // A second replace cannot start while one holds the store.
        ReplaceStore second(tree.storeDir);
        EXPECT_FALSE(second.Open(error));
        EXPECT_EQ(error, EWOULDBLOCK);
    }
    ReplaceStore store(tree.storeDir);
    int error = 0;
    ASSERT_TRUE(store.Open(error));
    // One entry for the file put back and one for the temporary removed.
    EXPECT_EQ(store.Recovered().size(), 2u);
    EXPECT_EQ(Slurp(f), "the original\n");
    EXPECT_EQ(::access(temp.c_str(), F_OK), -1);
    // An empty part is found in each name, so this lists whatever the journal directory still
    // holds.
    EXPECT_TRUE(NamesWith(tree.storeDir + "/journal", "").empty());
    struct stat st {};
    ASSERT_EQ(::stat(tree.storeDir.c_str(), &st), 0);
    // The store holds copies of users' files, so nobody but its owner may enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ReplaceStore, OriginalsOlderThanSevenDaysGo) {
    Tree tree;
    {
        ReplaceStore store(tree.storeDir);
        int error = 0;
        ASSERT_TRUE(store.Open(error) && store.Begin(error));
        // Neither path needs to exist: the test only asks whether the record still counts as an
        // undo.
        store.Record({"/x", "/y", 1, 2});
        store.Commit();
        ASSERT_TRUE(store.HasUndo());
    }
    const std::string manifest = tree.storeDir + "/undo/manifest";
    // The age is taken from the manifest's file times, so setting them one minute past the limit
    // stands in for the wait. HasUndo was true just before, so the false below comes from the age.
    const timeval old[2] = {{time(nullptr) - kKeepSeconds - 60, 0},
                            {time(nullptr) - kKeepSeconds - 60, 0}};
    ASSERT_EQ(::utimes(manifest.c_str(), old), 0);
    ReplaceStore store(tree.storeDir);
    int error = 0;
    ASSERT_TRUE(store.Open(error));
    EXPECT_FALSE(store.HasUndo());
}

// A replace of many files killed at random moments: after the next start every
// file is wholly old or wholly new, no temporary file is left, and undo brings
// back every old one.
TEST(Rewriter, KilledAtAnyMomentLeavesEachFileOldOrNewAndNothingBehind) {
    const FixedReplacer r("foo", "replaced-text", CaseFold::No, Words::Any);
    // A fixed seed gives the same delays in each run of the test, though where in the replace a
    // kill lands still depends on the machine.
    std::mt19937 rng(28);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Tree tree;
        std::vector<std::string> paths, olds, news;
        for (int i = 0; i < 300; ++i) {
            std::string content;
            // Files have 40 to 46 lines, and the numbers in them depend on the file's index, so
            // content put back into the wrong file would in nearly every case show.
            for (int k = 0; k < 40 + i % 7; ++k) content += "x foo " + std::to_string(k * i) + "\n";
            paths.push_back(tree.Write("f" + std::to_string(i), content));
            // Some share their inode with another name: written in place.
            if (i % 10 == 0) {
                ASSERT_EQ(::link(paths.back().c_str(), (paths.back() + ".link").c_str()), 0);
            }
            olds.push_back(content);
            std::string n;
            // The expected new text comes from applying the replacer to the whole content at once;
            // "foo" holds no line break, so this equals replacing line by line.
            r.Apply(content, n);
            news.push_back(n);
        }
        std::vector<FilePlan> plans;
        for (const auto& p : paths) plans.push_back(PlanFor(p, r));
        // The plans are made before the fork, so the child has them ready and the delay below is
        // spent on the store and the replace.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves only through _exit or the kill; returning would let it run the rest of
        // the tests as a second copy of the program.
        if (child == 0) {
            ReplaceStore store(tree.storeDir);
            int error = 0;
            if (!store.Open(error) || !store.Begin(error)) ::_exit(2);
            std::atomic<bool> cancel{false};
            RunReplace(plans, r, store, FileSystem::Real(), 4, cancel, {});
            ::_exit(0);
        }
        // Between 0 and 60 ms, so a kill can come before the first write, in the middle, or after
        // the last file. The checks below hold for each of these.
        std::uniform_int_distribution<int> us(0, 60000);
        ::usleep(static_cast<useconds_t>(us(rng)));
        ::kill(child, SIGKILL);
        // Waits until the child is truly gone: before that it could still be writing, and its hold
        // on the store would make the Open below fail.
        int status = 0;
        ::waitpid(child, &status, 0);

        ReplaceStore store(tree.storeDir);
        int error = 0;
        // Open itself does the recovery, so it must come before the files are read; an in-place
        // write cut short is still torn until then.
        ASSERT_TRUE(store.Open(error));
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string now = Slurp(paths[i]);
            EXPECT_TRUE(now == olds[i] || now == news[i]) << paths[i];
        }
        EXPECT_TRUE(NamesWith(tree.Root(), ".trawlex-").empty());
        // The answer is always no, so undo must recognise each replaced file by itself. One taken
        // for a later edit would stay new and fail the comparison with the old text.
        RunUndo(store, FileSystem::Real(), [](const std::string&) { return false; }, {});
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(ContentHash(Slurp(paths[i])), ContentHash(olds[i])) << paths[i];
        }
    }
}

}  // namespace
}  // namespace tx::rewrite::test

namespace tx::rewrite::test {
namespace {

// Permissions hold only for a user who is not root, so the checks run in a
// child that gives root up (CI runs as root); each check is one bit of its
// exit status.
TEST(Rewriter, AsAnUnprivilegedUserReadOnlyFilesStayAndUnwritableDirectoriesAreWrittenInPlace) {
    Tree tree;
    const FixedReplacer r("foo", "bar", CaseFold::No, Words::Any);
    const std::string ro = tree.Write("ro", "foo\n");
    tree.tmp.Mkdir("tree/locked");
    const std::string inLocked = tree.Write("locked/f", "a foo\n");
    const uid_t nobody = 65534;
    if (::geteuid() == 0) {
        // As root, hands the tree to the user the child will become; otherwise the child could
        // neither make its store in the temporary directory nor own the files it rewrites.
        for (const std::string& p :
             {tree.tmp.Path(), tree.Root(), ro, tree.Root() + "/locked", inLocked}) {
            ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
        }
    }
    // The directory of this file stays writable, so a rename over it would succeed. That it is
    // refused with EACCES has to come from the rewriter looking at the file's own permission.
    ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
    // No temporary file can be made in this directory, but the file in it is writable, which
    // leaves writing in place as the only way.
    ASSERT_EQ(::chmod((tree.Root() + "/locked").c_str(), 0555), 0);
    const std::vector<FilePlan> plans{PlanFor(ro, r), PlanFor(inLocked, r)};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The groups go first and the user last, because a process that has given up root may no
        // longer change its groups.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
             ::setresuid(nobody, nobody, nobody) != 0)) {
            ::_exit(100);
        }
        ReplaceStore store(tree.storeDir);
        int error = 0;
        if (!store.Open(error) || !store.Begin(error)) ::_exit(101);
        std::atomic<bool> cancel{false};
        const ReplaceRun run = RunReplace(plans, r, store, FileSystem::Real(), 1, cancel, {});
        // A failed EXPECT in the child would be lost to the parent, so results travel in the exit
        // status. A status of 5, for example, is 1 + 4: the wrong number of files replaced, and
        // the read-only file changed.
        int bits = 0;
        if (run.totals.files != 1) bits |= 1;
        if (run.skipped.size() != 1 || run.skipped[0].error != EACCES) bits |= 2;
        if (Slurp(ro) != "foo\n") bits |= 4;
        if (Slurp(inLocked) != "a bar\n") bits |= 8;
        if (!NamesWith(tree.Root(), ".trawlex-").empty()) bits |= 16;
        // No overwrite callback is needed, since the one file to restore still has the content the
        // replace left.
        if (RunUndo(store, FileSystem::Real(), {}, {}).restored != 1) bits |= 32;
        if (Slurp(inLocked) != "a foo\n") bits |= 64;
        ::_exit(bits);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot become an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): " << WEXITSTATUS(status);
    ::chmod((tree.Root() + "/locked").c_str(), 0755);
}

}  // namespace
}  // namespace tx::rewrite::test

namespace tx::rewrite::test {
namespace {

// A file system that cannot be flushed whole: each new file is flushed alone
// before its rename.
TEST(Rewriter, WhereTheFileSystemCannotBeFlushedWholeEachFileIsFlushedAlone) {
    // The counter is atomic because ReplaceIn runs two workers by default, and both may flush at
    // once.
    struct NoSyncFs : FileSystem {
        std::atomic<int> fsyncs{0};
        // Errors come back as negative errno values, as from the other disk calls. Refusing each
        // flush of the whole file system forces the file by file way.
        int SyncFs(int) override { return -EINVAL; }
        int Fsync(int fd) override {
            ++fsyncs;
            return FileSystem::Fsync(fd);
        }
    } disk;
    Tree tree;
    const FixedReplacer r("a", "b", CaseFold::No, Words::Any);
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) paths.push_back(tree.Write("f" + std::to_string(i), "a\n"));
    const Outcome out = ReplaceIn(tree, paths, r, disk);
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(out.run.totals.files, 40);
    // A lower bound, one flush for each new file: the count takes in every Fsync made through this
    // object, so flushes of other files may raise it.
    EXPECT_GE(disk.fsyncs.load(), 40);
    for (const auto& p : paths) EXPECT_EQ(Slurp(p), "b\n");
}

}  // namespace
}  // namespace tx::rewrite::test
