// Keeps a tool that fails while rendering inside its own panel, under the given header (the runner's
// back bar); the rest of the page goes on working.
import { Component } from 'react';

import { Button } from '../kit/Button.jsx';
import { EmptyState } from '../kit/EmptyState.jsx';
import { RUNNER_TEXT } from './texts.js';

export class ToolErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch() {
    // The failure is shown in place; nothing of it leaves the page.
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <>
        {this.props.header ?? null}
        <EmptyState
          className="tool-state"
          icon="unplug"
          title={RUNNER_TEXT.crashed}
          description={RUNNER_TEXT.crashedHint}
          action={
            <Button type="button" variant="primary" onClick={() => this.props.onClose?.()}>
              {RUNNER_TEXT.backToCentre}
            </Button>
          }
        />
      </>
    );
  }
}
