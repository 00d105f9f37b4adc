/*
 * Keeps a mutex-guarded list of failure rules, which Injected scans in the order Inject added
 * them, so the earliest match decides the error.
 */
#include "platform/FaultInjection.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace tx::os::fault {

namespace {

struct Rule {
    Op op;
    int32_t err;
    std::string name;
    int after;
};

std::atomic<bool> g_anyRule{false};

std::mutex& RulesMutex() {
    static std::mutex m;
    return m;
}

std::vector<Rule>& Rules() {
    static std::vector<Rule> rules;
    return rules;
}

}  // namespace

void Inject(Op op, int32_t err, std::string name, int after) {
    std::lock_guard lock(RulesMutex());
    Rules().push_back(Rule{op, err, std::move(name), after});
    g_anyRule.store(true, std::memory_order_release);
}

void ClearAll() {
    std::lock_guard lock(RulesMutex());
    Rules().clear();
    g_anyRule.store(false, std::memory_order_release);
}

int32_t Injected(Op op, std::string_view name, int delivered) {
    // Relaxed is enough: the flag only spares the lock, and the mutex makes the rules themselves
    // visible.
    if (!g_anyRule.load(std::memory_order_relaxed)) return 0;
    std::lock_guard lock(RulesMutex());
    for (const Rule& r : Rules()) {
        if (r.op != op) continue;
        if (!r.name.empty() && r.name != name) continue;
        // With `after` 2, counts 0 and 1 pass and 2 onwards fails; a rule skipped here still lets
        // a later one match.
        if (delivered < r.after) continue;
        return r.err;
    }
    return 0;
}

}  // namespace tx::os::fault
