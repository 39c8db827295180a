/* velk_empty: a C program that does nothing, the floor of starting and ending a process. */
int main(void) {
    return 0;
}
