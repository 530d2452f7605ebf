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

// The firmware log of the test support; programs without it (simulator-only tests) show none.
namespace kite_test {
const std::string& log() __attribute__((weak));
}

namespace {

/* A failing case shows what the firmware logged: usually the fastest way to the cause. */
class LogOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if(&kite_test::log == nullptr) return;
        if(info.result() != nullptr && info.result()->Failed() && !kite_test::log().empty()) {
            std::fprintf(stderr, "---- firmware log of %s.%s ----\n%s\n---- end of log ----\n", info.test_suite_name(),
                         info.name(), kite_test::log().c_str());
        }
    }
};

/* The cases the command line selects, as gtest lists them (the filter is applied by gtest itself). */
std::vector<std::string> selected_tests(const std::vector<std::string>& args) {
    std::string command = args[0] + " --gtest_list_tests";
    for(size_t i = 1; i < args.size(); i++) command += " '" + args[i] + "'";
    std::vector<std::string> names;
    FILE* list = popen(command.c_str(), "r");
    if(list == nullptr) return names;
    char line[4096];
    std::string suite;
    while(std::fgets(line, sizeof(line), list) != nullptr) {
        std::string text(line);
        while(!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if(text.empty()) continue;
        if(text[0] != ' ') {
            suite = text.substr(0, text.find_first_of(" #"));
            continue;
        }
        std::string name = text.substr(2, text.find_first_of(" #", 2) - 2);
        names.push_back(suite + name);
    }
    pclose(list);
    return names;
}

int run_each_in_child(const char* self, const std::vector<std::string>& names) {
    int failed = 0;
    for(const auto& name : names) {
        std::fflush(stdout);
        pid_t pid = fork();
        if(pid == 0) {
            setenv("KITE_TEST_CHILD", "1", 1);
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
    std::vector<std::string> args(argv, argv + argc);  // before gtest consumes its flags
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LogOnFailure);
    // A child (or a single selected case) runs in this process.
    if(!::testing::GTEST_FLAG(list_tests) && std::getenv("KITE_TEST_CHILD") == nullptr) {
        auto names = selected_tests(args);
        if(names.size() > 1) return run_each_in_child(argv[0], names);
    }
    return RUN_ALL_TESTS();
}
