/* The least a static program costs to start: the floor under `service`. */
int main(void) { return 0; }
