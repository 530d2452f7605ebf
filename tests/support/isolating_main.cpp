/**
 * Test main: one simulated chip per process, so a program with several test
 * cases runs each case in a child process of its own (as ctest does through
 * gtest_discover_tests) and reports the results together.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kite_test.h"

namespace {

/* A failing case shows what the firmware logged: usually the fastest way to the cause. */
class LogOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if(info.result() != nullptr && info.result()->Failed() && !kite_test::log().empty()) {
            std::fprintf(stderr, "---- firmware log of %s.%s ----\n%s\n---- end of log ----\n", info.test_suite_name(),
                         info.name(), kite_test::log().c_str());
        }
    }
};

std::vector<std::string> selected_tests() {
    std::vector<std::string> names;
    auto* unit = ::testing::UnitTest::GetInstance();
    for(int i = 0; i < unit->total_test_suite_count(); i++) {
        const auto* suite = unit->GetTestSuite(i);
        for(int j = 0; j < suite->total_test_count(); j++) {
            const auto* info = suite->GetTestInfo(j);
            if(info->should_run()) names.push_back(std::string(suite->name()) + "." + info->name());
        }
    }
    return names;
}

int run_each_in_child(const char* self, const std::vector<std::string>& names) {
    int failed = 0;
    for(const auto& name : names) {
        std::fflush(stdout);
        pid_t pid = fork();
        if(pid == 0) {
            std::string filter = "--gtest_filter=" + name;
            execl(self, self, filter.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if(!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            failed++;
            std::printf("[  FAILED  ] %s (in its own process)\n", name.c_str());
        }
    }
    std::printf("%zu passed, %d failed\n", names.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LogOnFailure);
    if(!::testing::GTEST_FLAG(list_tests)) {
        auto names = selected_tests();
        if(names.size() > 1) return run_each_in_child(argv[0], names);
    }
    return RUN_ALL_TESTS();
}
