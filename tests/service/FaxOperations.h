#pragma once

namespace kivo::test {

class OperationRegistry;

// "get_fax_contacts" (the signed-in user's list, made by an administrator or
// by the user) and "modify_fax_contacts" ("add" or "remove" of contacts the
// user made). A fax upload is "upload_to_kivostor" with its own upload type
// (UploadOperations).
void registerFaxOperations(OperationRegistry& registry);

} // namespace kivo::test
