import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { AppErrorBoundary } from '../../src/frame/AppErrorBoundary.jsx';
import { FatalScreen, page } from '../../src/frame/FatalScreen.jsx';

afterEach(cleanup);

describe('FatalScreen', () => {
  it('shows the heading, the reassurance, the failure and a reload button', async () => {
    const reload = vi.spyOn(page, 'reload').mockImplementation(() => {});
    const { container } = render(<FatalScreen error={new Error('启动失败：网络')} />);
    expect(container.firstElementChild.classList.contains('fatal-screen')).toBe(true);
    expect(screen.getByRole('alert')).toBeTruthy();
    expect(screen.getByRole('heading', { name: '页面暂时无法显示' })).toBeTruthy();
    expect(
      screen.getByText('本机资料没有被删除。请先重新加载；如果仍失败，请保留错误信息并联系软件维护人员。'),
    ).toBeTruthy();
    expect(container.querySelector('pre').textContent).toBe('启动失败：网络');
    const button = screen.getByRole('button', { name: '重新加载' });
    expect(button.className).toContain('btn-primary');
    await userEvent.click(button);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a plain text', 'NATIVE_IDENTITY_MISSING', 'NATIVE_IDENTITY_MISSING'],
    ['an error without a message', new TypeError(''), 'TypeError'],
    ['nothing', undefined, '未知错误'],
    ['null', null, '未知错误'],
    ['an empty text', '', '未知错误'],
    ['an object without text', Object.create(null), '未知错误'],
  ])('for %s it shows %s', (_, error, text) => {
    const { container } = render(<FatalScreen error={error} />);
    expect(container.querySelector('pre').textContent).toBe(text);
  });
});

describe('AppErrorBoundary', () => {
  function Broken() {
    throw new Error('screen exploded');
  }

  it('replaces a crashed interface by the fatal screen and logs the failure', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <AppErrorBoundary>
        <p>正常内容</p>
        <Broken />
      </AppErrorBoundary>,
    );
    expect(screen.queryByText('正常内容')).toBeNull();
    expect(screen.getByRole('heading', { name: '页面暂时无法显示' })).toBeTruthy();
    expect(screen.getByText('screen exploded')).toBeTruthy();
    const ours = log.mock.calls.find((call) => call[0] === '应用渲染失败');
    expect(ours).toBeTruthy();
    expect(ours[1]).toBeInstanceOf(Error);
    expect(ours[1].message).toBe('screen exploded');
    expect(ours[2]).toMatch(/Broken/);
  });

  it('renders its children while nothing fails', () => {
    render(
      <AppErrorBoundary>
        <p>正常内容</p>
      </AppErrorBoundary>,
    );
    expect(screen.getByText('正常内容')).toBeTruthy();
  });
});
