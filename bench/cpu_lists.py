"""The kernel's and taskset's CPU lists ("0-8", "1,3-5"), which the bench scripts all read."""


def cpu_list(text):
    """The CPUs a list names, in its order."""
    cpus = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus.extend(range(int(low), int(high or low) + 1))
    return cpus
