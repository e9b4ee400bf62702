// Placeholder translation unit so the library exists before its first unit lands.
namespace Core {}
