// One "manager:progress" event as the panel shows it.
export interface ProgressView {
  stage: string;
  progress: number;
  message: string;
}

export const HIDE_AFTER_MS = 5000;

// Reads a payload defensively: a missing, null or zero progress shows 0.
export function progressView(payload: unknown): ProgressView {
  const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  const progress = typeof p.progress === 'number' && Number.isFinite(p.progress) ? p.progress : 0;
  return {
    stage: typeof p.stage === 'string' ? p.stage : '',
    progress,
    message: typeof p.message === 'string' ? p.message : '',
  };
}

// Only the end of an install finishes an operation: the success look and the hide timer.
export function finishesInstall(payload: unknown): boolean {
  const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  return p.stage === 'install' && p.progress === 100;
}
