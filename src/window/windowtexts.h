#pragma once

// The window's own texts: button captions and hints, indicator captions, port edit hints and
// the instructions. UTF-8. The indicators use the Latin P, the port hints the Cyrillic Р.

namespace veclan::msg {

inline constexpr char kButSendText[] = "Open File";
inline constexpr char kButSendHint[] = "open ROM-file";
inline constexpr char kButStartText[] = "Start";
inline constexpr char kButStartHint[] = "Start Servers";
inline constexpr char kButStopText[] = "Stop";
inline constexpr char kButStopHint[] = "Stop Servers";
inline constexpr char kIndicatorText[] = "P%1";
inline constexpr char kPortEditHint[] = "Порт для Р%1";
inline constexpr const char *kInstructions[] = {
    "1. Запустить эту программу.",
    "2. Запустить эмулятор Вектора \"ovix\".",
    "3. В эмуляторе F1+F11 (загрузка с кассеты).",
    "4. В этой программе \"Open File\" - выбрать файл.",
    "5. В эмулятое F1+F3+F11 - загрузка с ЛВС.",
    "Должна начаться загрузка программы.",
};

} // namespace veclan::msg
