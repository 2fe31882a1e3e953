#pragma once

#include "framework/Application.h"
#include "framework/ConfigMgtXml.h"
#include "framework/Notifier.h"
#include "framework/SharedObject.h"
#include "framework/Task.h"
#include "framework/TraceCfg.h"
#include "uasdk/stack/UaConfigMgt.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Opc::Ua::Sdk {

// Seconds between two looks at the configuration file while the
// application is active.
inline constexpr int64_t ConfigFileCheckPeriod = 5 * utils::TicksPerSecond;

// The configuration management: reads the program's XML file
// ("<program>.xml" beside it) into the records, substitutes placeholders
// ("[HostName]", "[ApplicationPath]", "[ModuleName]" and those a derived
// class adds) in every text it hands out, and, while the application is
// active, looks at the file every 5 s and re-reads the trace and stack
// trace settings when its modification time has moved forward, announcing
// what changed with notification 101.
//
// One recursive mutex guards everything; every operation takes it, so
// readers may call each other. Notifications leave with no lock held.
// tUaConfigMgt joins this implementation to its interface.
//
// Its code: UaConfigMgtImpl.cpp and the readers of the configuration's
// sections, ApplicationConfigurationReader.cpp,
// ApplicationDescriptionReader.cpp and SecuredApplicationReader.cpp.
class CUaConfigMgtImpl : public utils::tnotifier<CUaConfigMgtImpl>,
                         public utils::tobserver<CUaConfigMgtImpl>,
                         public utils::tshared_object<CUaConfigMgtImpl> {
public:
    ~CUaConfigMgtImpl() override;

    // Finds and reads the configuration file of the application's program.
    // Throws std::runtime_error "invalid argument" without an application
    // or with a file that cannot be read or parsed, Opc::Ua::CException
    // "IConfigMgt: paramater not found" for a missing mandatory key, and
    // std::runtime_error naming a placeholder that refers to itself.
    void initialize(const utils::application_ref& application);
    // Stops the file watch and drops the reader; the records stay.
    void uninitialize(const utils::application_ref& application);
    int32_t get_state();

    // The reader's answers; texts with placeholders substituted.
    bool get_string(const std::wstring& key, std::wstring& value);
    bool get_string_list(const std::wstring& key, std::vector<std::wstring>& values);
    bool get_bool(const std::wstring& key, bool& value);
    bool get_float(const std::wstring& key, float& value);
    bool get_int(const std::wstring& key, int32_t& value);
    bool get_bytes(const std::wstring& key, std::vector<uint8_t>& value);
    bool get_bool_list(const std::wstring& key, std::vector<bool>& values);
    bool get_float_list(const std::wstring& key, std::vector<float>& values);
    bool get_int_list(const std::wstring& key, std::vector<int32_t>& values);
    bool get_node_count(const std::wstring& key, int32_t& count);
    void reserved_1();
    bool reserved_2(const std::wstring& name, std::wstring& value);
    void reserved_3();
    void reserved_4();
    std::shared_ptr<utils::ITraceCfg> get_trace_config();

    bool get_enum(const std::wstring& key, const EnumNameTable& table, int32_t& value);
    bool get_enum_list(const std::wstring& key, const EnumNameTable& table, std::vector<int32_t>& values);
    std::shared_ptr<CSecuredApplication> get_SecuredApplication();
    std::shared_ptr<CApplicationDescription> get_ApplicationDescription();
    std::shared_ptr<CApplicationConfiguration> get_ApplicationConfiguration();
    std::shared_ptr<CStackConfiguration> get_StackConfiguration();

    // Notification 1 with 64 (the application became active) starts one
    // more file watch.
    void dispatch_notification_event(const utils::notification_param& param) override;

    // Replaces placeholders from the first "]" on, one at a time, until a
    // name is not in the table. Throws std::runtime_error
    // "IConfigMgt: placeholder [<name>] refers to itself" for a placeholder
    // whose value leads back to itself.
    std::wstring SubstitutePlaceholders(const std::wstring& text);
    // Sets a placeholder (name without brackets); derived configuration
    // managers add theirs before they initialise.
    void SetPlaceholder(const std::wstring& name, const std::wstring& value);

    const std::wstring& file_name() const { return m_fileName; }
    const std::wstring& module_path() const { return m_modulePath; }

    virtual void ReadConfiguration(const std::wstring& file);
    // One look at the file (the watch task's body). False ends the watch;
    // otherwise dueTime is the next look.
    virtual bool CheckConfigFile(int64_t& dueTime);
    virtual void InitConfigFile();
    virtual void ReadTraceSettings(utils::ITraceCfg& settings);
    virtual void ReadSecuredApplication();
    virtual void ReadApplicationDescription();
    virtual void ReadApplicationConfiguration();
    virtual void ReadStackConfiguration(CStackConfiguration& settings);
    virtual void ReReadConfiguration(int32_t& flags);
    virtual bool IsConfigFileModified();
    virtual void ReadSecuredApplicationNoPrefix();
    // Writes the configuration last read back to the configuration file
    // when there is no file there (deleted while the program runs). An
    // existing file is never replaced. True when the file is there
    // afterwards; false before the first read or when writing failed.
    virtual bool CreateConfigurationFile();

protected:
    CUaConfigMgtImpl();

    // Reading rules of the section readers. Optional reads leave the field
    // alone when the key is missing; mandatory ones trace and throw.
    bool read_text(const std::wstring& key, std::wstring& field);
    void read_text_substituted(const std::wstring& key, std::wstring& field);
    void read_mandatory_text(const std::wstring& key, std::wstring& field);
    bool read_int(const std::wstring& key, int32_t& field);
    void read_mandatory_int(const std::wstring& key, int32_t& field);
    bool read_int64(const std::wstring& key, int64_t& field);
    void read_mandatory_bool(const std::wstring& key, bool& field);
    void read_mandatory_enum(const std::wstring& key, const EnumNameTable& table, int32_t& field);
    bool read_list(const std::wstring& key, std::vector<std::wstring>& field);
    // The settings every application form shares, under "//<section>".
    void read_application_part(const std::wstring& section, CApplicationConfiguration& settings);

    // Stored application configuration; created by the first read.
    std::shared_ptr<CApplicationConfiguration> m_applicationConfiguration;

private:
    void read_secured_application(bool prefixed);
    void read_certificate_list(bool prefixed, const std::wstring& list,
                               std::vector<CCertificateIdentifier>& certificates);

    std::weak_ptr<utils::IApplication> m_application;
    int32_t m_state = 0;
    std::wstring m_fileName;
    std::wstring m_modulePath;
    std::shared_ptr<utils::CConfigMgtXml> m_reader;
    std::map<std::wstring, std::wstring> m_placeholders;
    std::shared_ptr<utils::ITraceCfg> m_trace;
    std::shared_ptr<CSecuredApplication> m_securedApplication;
    std::shared_ptr<CApplicationDescription> m_applicationDescription;
    std::shared_ptr<CStackConfiguration> m_stack;
    int64_t m_fileTime = 0;
};

// The file watch: a cyclic task that holds the configuration management
// weakly and ends when it is gone, leaves the active state or fails.
class CCheckConfigFileTask : public utils::scheduled_task {
public:
    CCheckConfigFileTask(std::weak_ptr<CUaConfigMgtImpl> owner, int64_t dueTime);

    void operator()() override;
    int32_t get_state() const override { return m_state; }
    int64_t get_due_time() const override { return m_dueTime; }

private:
    std::weak_ptr<CUaConfigMgtImpl> m_owner;
    std::atomic<int32_t> m_state{utils::task_state_cyclic};
    std::atomic<int64_t> m_dueTime;
};

}  // namespace Opc::Ua::Sdk
