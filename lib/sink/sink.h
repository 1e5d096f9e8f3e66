#pragma once
namespace sink {
void startUp();
}
