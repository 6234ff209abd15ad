import { Component, type ErrorInfo, type ReactNode } from 'react';
import '../errorLog/globals';

interface Props {
  children: ReactNode;
  // Shown instead of the built-in box when given.
  fallback?: ReactNode;
}

interface State {
  hasError: boolean;
  error: unknown;
}

export function describeFailure(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

// Outermost layer of the console: a view that fails while rendering replaces
// the console with a reload box, and the failure goes to the error collector.
export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, error: undefined };

  static getDerivedStateFromError(error: unknown): State {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const componentStack = info.componentStack ?? '';
    const ownStack = error instanceof Error ? (error.stack ?? '') : '';
    window.LogError?.(error, {
      severity: 'panic',
      service_name: 'marvetide-frontend',
      request_path: window.location.pathname,
      stack_trace: `${ownStack}\n\nComponent Stack:${componentStack}`,
    });
    console.error('[ErrorBoundary]', error, componentStack);
  }

  render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div className="flex min-h-screen items-center justify-center p-6">
        <div role="alert" className="w-full max-w-[600px] rounded-lg border border-red-300 bg-red-50 p-6">
          <h1 className="text-lg font-semibold text-red-700">Something went wrong</h1>
          <p className="mt-2 text-sm text-gray-700">The application encountered an unexpected error. This error has been logged.</p>
          <details className="mt-3">
            <summary className="cursor-pointer text-sm text-gray-700">Error details</summary>
            <pre className="mt-2 overflow-auto font-mono text-xs whitespace-pre-wrap">{describeFailure(this.state.error)}</pre>
          </details>
          <button
            type="button"
            onClick={() => window.location.reload()}
            className="mt-4 rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700"
          >
            Reload page
          </button>
        </div>
      </div>
    );
  }
}
