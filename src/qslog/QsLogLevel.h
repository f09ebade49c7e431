#pragma once

namespace QsLogging {

// Value order is severity order; SUPPO sits between INFO and WARN so that
// support-relevant lines reach the file while INFO and below stay out by default.
enum Level : int {
    TraceLevel = 0,
    DebugLevel = 1,
    InfoLevel = 2,
    SupportLevel = 3,
    WarnLevel = 4,
    ErrorLevel = 5,
    FatalLevel = 6,
    OffLevel = 7
};

// Exactly five characters each, so log viewers can cut the level off a line.
constexpr char TraceString[] = "TRACE";
constexpr char DebugString[] = "DEBUG";
constexpr char InfoString[] = "INFO ";
constexpr char SupportString[] = "SUPPO";
constexpr char WarnString[] = "WARN ";
constexpr char ErrorString[] = "ERROR";
constexpr char FatalString[] = "FATAL";

// The level text written at the start of a line; empty for the off level.
const char* levelToText(Level level);

} // namespace QsLogging
