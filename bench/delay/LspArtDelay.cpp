/*
 * Hosts a stereo LV2 plugin through lilv when the bench is built with LV2, and otherwise supplies
 * versions that report it unavailable and do nothing. The constructor finds the plugin by its URI
 * in one world shared by the process, makes an instance at the given rate and block size, then
 * applies the controls. If any step fails the instance stays empty, so isValid is false and
 * process does nothing. parseControls turns "symbol=value,..." text into those controls.
 */
#include "LspArtDelay.h"

#if LUMIDRA_BENCH_HAS_LV2
 #include "lv2host/Lv2Instance.h"
#endif

#include <cstdlib>

namespace lumidra::bench
{
#if LUMIDRA_BENCH_HAS_LV2
namespace
{
/** The system's LV2 bundles, loaded once for the process. */
LilvWorld* world()
{
    // Built on the first call, once per process as a function-local static, and kept for the rest
    // of the process; every instance looks plugins up in it.
    static LilvWorld* const w = []
    {
        auto* created = lilv_world_new();
        lilv_world_load_all (created);
        return created;
    }();
    return w;
}
} // namespace

struct LspArtDelay::Impl
{
    const LilvPlugin* plugin = nullptr;
    std::unique_ptr<lv2host::Instance> instance;
};

bool LspArtDelay::isAvailable() noexcept   { return true; }

LspArtDelay::LspArtDelay (double sampleRate, int blockSize, const Controls& controls) : impl (std::make_unique<Impl>())
{
    auto* node = lilv_new_uri (world(), uri);
    impl->plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world()), node);
    lilv_node_free (node);

    if (impl->plugin == nullptr)
        return;

    impl->instance = std::make_unique<lv2host::Instance> (world(), impl->plugin, blockSize, sampleRate);

    if (! impl->instance->isValid())
    {
        impl->instance.reset();
        return;
    }

    for (const auto& [symbol, value] : controls)
        impl->instance->setControl (world(), impl->plugin, symbol, value);
}

LspArtDelay::~LspArtDelay() = default;

bool LspArtDelay::isValid() const noexcept   { return impl->instance != nullptr; }

void LspArtDelay::process (const float* left, const float* right)
{
    if (impl->instance != nullptr)
        impl->instance->run (left, right);
}
#else
struct LspArtDelay::Impl {};

bool LspArtDelay::isAvailable() noexcept   { return false; }
LspArtDelay::LspArtDelay (double, int, const Controls&) {}
LspArtDelay::~LspArtDelay() = default;
bool LspArtDelay::isValid() const noexcept   { return false; }
void LspArtDelay::process (const float*, const float*) {}
#endif

bool LspArtDelay::parseControls (const std::string& text, Controls& controls)
{
    // Earlier contents are cleared even if parsing then fails. "on0=1,fbe0=1" gives ("on0", 1) and
    // ("fbe0", 1). A trailing comma ends the loop with success, an item with no "=" or nothing
    // before it fails, and a value atof can't read becomes 0.
    controls.clear();
    size_t start = 0;

    while (start < text.size())
    {
        const auto end = text.find (',', start);
        const auto item = text.substr (start, end == std::string::npos ? std::string::npos : end - start);
        const auto eq = item.find ('=');

        if (eq == std::string::npos || eq == 0)
            return false;

        controls.emplace_back (item.substr (0, eq), (float) std::atof (item.c_str() + eq + 1));

        if (end == std::string::npos)
            break;

        start = end + 1;
    }

    return true;
}
} // namespace lumidra::bench
