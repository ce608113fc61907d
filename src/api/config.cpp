/*
 * Keeps one set of four integer hardware switches for the whole process, reached through
 * `global_config` and then `hardware`.
 */
#include "api/config.h"

#include <atomic>

namespace kovix::corvana {
namespace {

class HwConfigImpl final : public HwConfig {
public:
    HwConfigImpl() { reset(); }

    int getSwitch1() const override { return switches_[0]; }
    void setSwitch1(int value) override { switches_[0] = value; }
    int getSwitch2() const override { return switches_[1]; }
    void setSwitch2(int value) override { switches_[1] = value; }
    int getSwitch3() const override { return switches_[2]; }
    void setSwitch3(int value) override { switches_[2] = value; }
    int getSwitch4() const override { return switches_[3]; }
    void setSwitch4(int value) override { switches_[3] = value; }

    void reset() override {
        // Each switch is stored separately, so a concurrent reader may see some switches reset and
        // others not yet.
        switches_[0] = switches_[1] = 1;
        switches_[2] = switches_[3] = 0;
    }

private:
    std::atomic<int> switches_[4];
};

class ConfigImpl final : public Config {
public:
    HwConfig* hardware() override { return &hardware_; }

private:
    HwConfigImpl hardware_;
};

}  // namespace

Config& global_config() {
    // Built on the first call, which the language makes safe between threads; callers share this
    // object and don't own it.
    static ConfigImpl config;
    return config;
}

}  // namespace kovix::corvana
