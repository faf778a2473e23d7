/** The service's time: the wall clock plus an offset that tests can advance. */
export class Clock {
  private offsetMs = 0

  now(): number {
    return Date.now() + this.offsetMs
  }

  iso(ms: number = this.now()): string {
    return new Date(ms).toISOString()
  }

  advance(ms: number): void {
    this.offsetMs += ms
  }

  reset(): void {
    this.offsetMs = 0
  }
}
