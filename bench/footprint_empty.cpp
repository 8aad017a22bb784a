// The floor of a start-up: a program that does nothing, linked to the agent's libraries.
int main() { return 0; }
