#pragma once

namespace kivo::test {

class OperationRegistry;

// get_file: the bytes of a file the state holds, or the service's JSON error
// with status 200, as the file server answers for a file it does not have.
// put_file: a multipart upload ("json" and "uploaded_file") kept under a
// saved name of the service's own ("att-<n>.bin"), which get_file then serves.
// set_avatar: the user's picture, served to GET at "/avatars/<kivo id>.jpg";
// an empty part removes it.
void registerFileOperations(OperationRegistry& registry);

} // namespace kivo::test
