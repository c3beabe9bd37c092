import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { Alert } from '../../src/kit/Alert.jsx';

afterEach(cleanup);

describe('Alert', () => {
  it.each([
    ['error', undefined, 'alert', 'lucide-circle-alert'],
    ['warning', 'warning', 'alert alert-warning', 'lucide-triangle-alert'],
    ['info', 'info', 'alert alert-info', 'lucide-info'],
    ['an unknown tone as error', 'loud', 'alert', 'lucide-circle-alert'],
  ])('%s: role alert, the tone class and the tone icon', (_name, tone, classes, icon) => {
    render(<Alert tone={tone}>班级不存在。</Alert>);
    const alert = screen.getByRole('alert');
    expect(alert.tagName).toBe('P');
    expect(alert.className).toBe(classes);
    expect(alert.textContent).toBe('班级不存在。');
    expect(alert.querySelector('svg').getAttribute('class')).toContain(icon);
    expect(alert.querySelector('svg').getAttribute('aria-hidden')).toBe('true');
  });

  it('adds a layout class, keeps id and other props, and draws the element asked for', () => {
    render(
      <Alert className="setup-error" id="create-error" as="span" data-kind="general">
        请先确认。
      </Alert>,
    );
    const alert = screen.getByRole('alert');
    expect(alert.tagName).toBe('SPAN');
    expect(alert.className).toBe('alert setup-error');
    expect(alert.id).toBe('create-error');
    expect(alert.dataset.kind).toBe('general');
  });

  it('another icon by name, or none', () => {
    render(<Alert icon="wifi-off">离线</Alert>);
    expect(screen.getByRole('alert').querySelector('svg').getAttribute('class')).toContain('lucide-wifi-off');
    cleanup();
    render(<Alert icon={null}>无图标</Alert>);
    expect(screen.getByRole('alert').querySelector('svg')).toBeNull();
  });

  it('the role cannot be replaced by a prop', () => {
    render(<Alert role="status">x</Alert>);
    expect(screen.getByRole('alert')).toBeTruthy();
  });
});
