/*
 * Joins the SDK's type tables into one null-terminated list for the stack, and finds the process's
 * client application by casting the framework's current application.
 */
#include "uasdk/stack/UaApplication.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include "uasdk/encoding/generated/TypeTables.h"
#include "uasdk/stack/UaClientApplication.h"

namespace Opc::Ua::Sdk {

EncodeableTypeTables GetEncodeableTypeTables() {
    // Filled once, whoever asks first; the stack keeps pointing into it for
    // the rest of the process.
    static std::once_flag filled;
    // Nothing is added after the one fill, so the buffer never moves and the returned pointer
    // stays valid.
    static std::vector<const EncodeableTypeDescriptor*> list;
    std::call_once(filled, [] {
        for (const EncodeableTypeDescriptor* record : ServiceTypeTable) {
            if (record != nullptr)
                list.push_back(record);
        }
        for (const EncodeableTypeDescriptor* record : DataTypeTable) {
            if (record != nullptr)
                list.push_back(record);
        }
        // The null entry marks the end, as callers get no count; null records inside the tables
        // are dropped above because they would end the list early.
        list.push_back(nullptr);
    });
    return EncodeableTypeTables{list.data(), EnumTypeTable};
}

namespace Client {

std::shared_ptr<IUaClientApplication> GetClientApplication() {
    auto application = std::dynamic_pointer_cast<IUaClientApplication>(utils::application());
    if (!application)
        throw std::runtime_error("Client application is not available.");
    return application;
}

}  // namespace Client
}  // namespace Opc::Ua::Sdk
