// SPDX-License-Identifier: ISC
// The least a scan must do to learn a VST3 module's audio types when it has no moduleinfo.json:
// load the module, and create, initialise and query each audio component. Written against the
// VST3 interface headers alone, so it costs what the plug-in costs and nothing more.
//
//   loader /path/to/Name.vst3      exits 0 when every step succeeded on at least one component

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

using namespace Steinberg;

namespace
{
// Some plug-ins refuse to initialise without a host context, so the components get the
// smallest one that answers as a host application. It outlives every component and the
// module's exit, so its reference count is never needed.
class HostContext final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown_iid) || FUnknownPrivate::iidEqual (iid, Vst::IHostApplication_iid))
        {
            *object = this;
            return kResultOk;
        }

        *object = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16 appName[] = u"loader";
        std::memcpy (name, appName, sizeof (appName));
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kNotImplemented;
    }
};

std::string modulePath (std::string bundle)
{
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();

    const auto fileName = bundle.substr (bundle.find_last_of ('/') + 1);
    const auto name = fileName.substr (0, fileName.rfind (".vst3"));
    return bundle + "/Contents/x86_64-linux/" + name + ".so";
}

bool queryComponent (IPluginFactory& factory, const PClassInfo& info, HostContext& host)
{
    void* object = nullptr;

    if (factory.createInstance (info.cid, Vst::IComponent_iid, &object) != kResultOk || object == nullptr)
        return false;

    auto* component = static_cast<Vst::IComponent*> (object);
    const auto initialised = component->initialize (&host) == kResultOk;

    if (initialised)
    {
        for (const auto direction : { Vst::kInput, Vst::kOutput })
        {
            const auto numBuses = component->getBusCount (Vst::kAudio, direction);

            for (int32 bus = 0; bus < numBuses; ++bus)
            {
                Vst::BusInfo busInfo{};
                component->getBusInfo (Vst::kAudio, direction, bus, busInfo);
            }
        }

        component->terminate();
    }

    component->release();
    return initialised;
}

int queryModule (void* module)
{
    using EntryProc = bool PLUGIN_API (*) (void*);
    using ExitProc = bool PLUGIN_API (*)();
    using FactoryProc = IPluginFactory* PLUGIN_API (*)();

    const auto moduleEntry = reinterpret_cast<EntryProc> (dlsym (module, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<ExitProc> (dlsym (module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<FactoryProc> (dlsym (module, "GetPluginFactory"));

    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr || ! moduleEntry (module))
        return 1;

    HostContext host;
    auto status = 1;

    if (auto* factory = getFactory())
    {
        auto numQueried = 0;
        auto allQueried = true;

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info{};

            if (factory->getClassInfo (i, &info) != kResultOk)
                allQueried = false;
            else if (std::strcmp (info.category, kVstAudioEffectClass) != 0)
                continue;
            else if (queryComponent (*factory, info, host))
                ++numQueried;
            else
                allQueried = false;
        }

        factory->release();
        status = (allQueried && numQueried > 0) ? 0 : 1;
    }

    moduleExit();
    return status;
}
}

int main (int argc, char* argv[])
{
    if (argc != 2)
        return 2;

    auto* module = dlopen (modulePath (argv[1]).c_str(), RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
        return 1;

    const auto status = queryModule (module);
    dlclose (module);
    return status;
}
