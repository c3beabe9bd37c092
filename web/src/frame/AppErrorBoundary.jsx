import { Component } from 'react';

import { FatalScreen } from './FatalScreen.jsx';
import { FATAL_TEXTS } from './texts.js';

/** Replaces a crashed interface by the recovery screen; stored data is left as it is. */
export class AppErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false, error: null };
  }

  static getDerivedStateFromError(error) {
    return { failed: true, error };
  }

  componentDidCatch(error, info) {
    console.error(FATAL_TEXTS.logged, error, info?.componentStack ?? '');
  }

  render() {
    if (this.state.failed) return <FatalScreen error={this.state.error} />;
    return this.props.children;
  }
}
