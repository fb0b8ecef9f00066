#include <cstdio>

int main() {
  std::puts("Qedrin 콜센터 0.2.22 실행 중");
  return 0;
}
