// The reader's settings go to the one ISP engine.
#include "isp/zelt_aux_isp.h"
#include "update/config_reader.h"

namespace update {

namespace {

// Forwards each setting the config reader hands over straight to theIsp, so the reader only needs
// the IspSettings interface and never the engine itself.
class EngineSettings : public IspSettings {
  public:
    void SetDdc2biAddr(int port, uint8_t addr) override { theIsp.SetDdc2biAddr(port, addr); }
    void SetFlashEraseTime(uint16_t ms) override { theIsp.SetFlashEraseTime(ms); }
    void SetNextIspDelay(uint16_t ms) override { theIsp.SetNextIspDelay(ms); }
    void SetProgBootCode(int port, uint8_t flag) override { theIsp.SetProgBootCode(port, flag); }
    void SetPrintTimeStamp(uint8_t flag) override { theIsp.SetPrintTimeStamp(flag); }
};

}  // namespace

// A function-local static: it is built on the first call, and every caller gets the same object.
IspSettings& EngineIspSettings() {
    static EngineSettings engine;
    return engine;
}

}  // namespace update
