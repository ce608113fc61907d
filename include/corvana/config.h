// The settings of the whole process. These objects are not counted; they live as long as the library is loaded.
#pragma once

namespace kovix::corvana {

/// Four hardware-acceleration switches. They are kept for the host, from any thread; the library's codecs are all
/// software and do not read them.
class HwConfig {
public:
    virtual int getSwitch1() const = 0;
    virtual void setSwitch1(int value) = 0;
    virtual int getSwitch2() const = 0;
    virtual void setSwitch2(int value) = 0;
    virtual int getSwitch3() const = 0;
    virtual void setSwitch3(int value) = 0;
    virtual int getSwitch4() const = 0;
    virtual void setSwitch4(int value) = 0;
    /// Restores the initial values 1, 1, 0 and 0.
    virtual void reset() = 0;

protected:
    ~HwConfig() = default;
};

class Config {
public:
    /// Always the same object.
    virtual HwConfig* hardware() = 0;

protected:
    ~Config() = default;
};

}  // namespace kovix::corvana
