// SPDX-License-Identifier: GPL-3.0-or-later
// The publisher comes from its module beside the program, loaded the first
// time a station publishes.
#include "publish/publisher_loader.h"

#include <cstring>

#include "platform/module_beside_program.h"
#include "publish/panel_text.h"
#include "publish/publisher_module.h"

namespace {

// The result of one load attempt: either entry is set and both texts are empty, or entry is null
// and the texts say why.
struct Loaded {
    const PublisherModuleEntry* entry = nullptr;
    std::string problem;
    std::string detail;
};

std::string problem_text(ModuleProblem problem)
{
    switch (problem) {
    case ModuleProblem::missing:
        return mqtt_panel_text("module missing");
    case ModuleProblem::not_trusted:
        return mqtt_panel_text("module not trusted");
    // A load that reports no problem yet gives no address lands here too, so the panel still gets
    // a text.
    case ModuleProblem::none:
    case ModuleProblem::unusable:
        break;
    }
    return mqtt_panel_text("module unusable");
}

Loaded load_module()
{
    const LoadedSymbol found = load_symbol_beside_program(kPublisherModuleName, kPublisherModuleSymbol);
    if (found.address == nullptr)
        return {nullptr, problem_text(found.problem), found.detail};
    using EntryFunction = const PublisherModuleEntry* (*)();
    // The compiler cannot check this cast: the type must be kept in step with the exported
    // function's declaration by hand.
    const auto entry_function = reinterpret_cast<EntryFunction>(found.address);
    const PublisherModuleEntry* entry = entry_function();
    // The null test must come first, as the rest reads through entry. The sizes catch a module of
    // the same version whose settings or callback are laid out in another size, before start
    // passes either across.
    if (entry == nullptr || std::strcmp(entry->version, SCALE_DISPLAY_VERSION) != 0 ||
        entry->settings_size != sizeof(PublishSettings) || entry->callback_size != sizeof(PublishStatusCallback) ||
        entry->start == nullptr)
        return {nullptr, problem_text(ModuleProblem::unusable),
                std::string(kPublisherModuleName) + " belongs to another build of the program."};
    return {entry, {}, {}};
}

}  // namespace

StartedPublisher start_publisher(const PublishSettings& settings, PublishStatusCallback status)
{
    // Loaded once for the process; the window starts at most one publisher
    // at a time, from the UI thread.
    static const Loaded loaded = load_module();
    // A failed load is kept like a good one: later calls return the same problem until the program
    // restarts.
    if (loaded.entry == nullptr)
        return {nullptr, loaded.problem, loaded.detail};
    // The module gave up ownership with release(), so the raw pointer is owned here from now on.
    std::unique_ptr<Publisher> publisher(loaded.entry->start(settings, std::move(status)));
    if (!publisher)
        return {nullptr, mqtt_panel_text("not started"), {}};
    return {std::move(publisher), {}, {}};
}
