#pragma once
namespace logger {
void startUp();
}
