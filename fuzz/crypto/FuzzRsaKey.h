#pragma once

// The fixed key pair of the RSA fuzz bodies. The block format does not depend
// on the key size, and 512 bits keep a private-key operation cheap enough for
// thousands of inputs a second. The seed ciphertexts in fuzz/corpus/rsa-body/
// were made under it with the openssl command line.
namespace kivo::fuzz {

inline constexpr char FuzzRsaPrivateKeyPem[] = R"(-----BEGIN PRIVATE KEY-----
MIIBVQIBADANBgkqhkiG9w0BAQEFAASCAT8wggE7AgEAAkEAy/jV9TgjEcT0ZTLL
m73hePUht6hFfMSo2Cz63mTtTBCLhOF+URqKAFS475VB8fNRgcTnmUdG/E5OrvrM
61iNoQIDAQABAkAMkuJdo4BF8CZAtsjmaOYlVrclYzIlZtohuWQdoYsfTSmIRe7N
WdDrJRfI4i0kEwu4l51pBaQ5DugHTT0+J6MhAiEA9+2zJtsc+w+HLs4IZdDpY2aR
isLOdMbNsyI+qJGCBmcCIQDSnMqI7pnNfFW34g9EKSNKIxmiwPzMNU3YfrbI42n2
twIhAMkmvdekptq7On6rAv04hmLzcNoYO9FbCsFv40543/m5AiA4uIVLT4cYci3b
sgQOhU29v6o9zN/IV2q5rZaoj6aQDQIhALSxWvzY3Hi0xBSBHEG5DhzLYGcxwJHX
HGh6AQnn4Rv2
-----END PRIVATE KEY-----
)";

inline constexpr char FuzzRsaPublicKeyPem[] = R"(-----BEGIN PUBLIC KEY-----
MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAMv41fU4IxHE9GUyy5u94Xj1IbeoRXzE
qNgs+t5k7UwQi4ThflEaigBUuO+VQfHzUYHE55lHRvxOTq76zOtYjaECAwEAAQ==
-----END PUBLIC KEY-----
)";

} // namespace kivo::fuzz
