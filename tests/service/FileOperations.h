#pragma once

namespace kivo::test {

class OperationRegistry;

// get_file: the bytes of a file the state holds, or the service's JSON error
// with status 200, as the file server answers for a file it does not have.
void registerFileOperations(OperationRegistry& registry);

} // namespace kivo::test
