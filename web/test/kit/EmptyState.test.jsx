import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';

import { EmptyState } from '../../src/kit/EmptyState.jsx';

afterEach(cleanup);

describe('EmptyState', () => {
  it('shows its defaults', () => {
    const { container } = render(<EmptyState />);
    expect(screen.getByRole('heading', { level: 3, name: '暂时没有课件' })).toBeTruthy();
    expect(screen.getByText('教师发布后，课件会自动出现在这里。')).toBeTruthy();
    const svg = container.querySelector('svg');
    expect(svg.getAttribute('class')).toContain('lucide-folder-open');
    expect(svg.getAttribute('width')).toBe('35');
  });

  it('shows the given title, text, icon and action', () => {
    const { container } = render(
      <EmptyState
        title="先加入任教班级"
        description="加入后即可查看。"
        icon="users-round"
        action={<button>加入班级</button>}
      />,
    );
    expect(screen.getByRole('heading', { level: 3, name: '先加入任教班级' })).toBeTruthy();
    expect(screen.getByText('加入后即可查看。')).toBeTruthy();
    expect(screen.getByRole('button', { name: '加入班级' })).toBeTruthy();
    expect(container.querySelector('svg').getAttribute('class')).toContain('lucide-users-round');
  });
});
