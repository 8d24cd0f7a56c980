#pragma once

// LSP's stereo art delay (Debian's lsp-plugins-lv2), the peer the delay's CPU is measured
// against, run in this process through our small lilv host (tests/support/lv2host). Built only
// where lilv was found; elsewhere isAvailable() is false and no instance is valid.
//
// Threads: one thread makes, runs and destroys an instance.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumidra::bench
{
class LspArtDelay
{
public:
    using Controls = std::vector<std::pair<std::string, float>>;

    /** Delay 0 on, with its feedback on: one stereo echo that repeats, as ours does. */
    static Controls defaultControls()   { return { { "on0", 1.0f }, { "fbe0", 1.0f } }; }

    /** Parses "symbol=value,symbol=value"; false on a malformed item. */
    static bool parseControls (const std::string& text, Controls& controls);

    /** True when this build can host LV2 plug-ins at all. */
    static bool isAvailable() noexcept;

    LspArtDelay (double sampleRate, int blockSize, const Controls& controls = defaultControls());
    ~LspArtDelay();

    /** False when lilv is missing or the plug-in is not installed. */
    bool isValid() const noexcept;

    /** One block of blockSize stereo samples. */
    void process (const float* left, const float* right);

    static constexpr const char* uri = "http://lsp-plug.in/plugins/lv2/art_delay_stereo";
    static constexpr const char* name = "LSP Art Delay Stereo";

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace lumidra::bench
