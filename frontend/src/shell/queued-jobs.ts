// Tells a shown Installs page that a job was queued elsewhere in the window (the update banner):
// going to "/installs" while that page is already shown changes no route, so it would not reload.
type Listener = () => void;

const listeners = new Set<Listener>();

export function announceQueuedJob(): void {
  for (const listener of [...listeners]) listener();
}

/** Calls `listener` after each announced job; answers the function that stops it. */
export function onQueuedJob(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
